#pragma once
// IRtpPacker: module interface of RTP packers (access units in, RTP packets out).
// The media operations are declared together with the first module that implements them.
#include <ace/ace_imodule.h>

namespace mmt::ace {

class IRtpPacker : public IModule {
public:
    ~IRtpPacker() override = default;
};

} // namespace mmt::ace
