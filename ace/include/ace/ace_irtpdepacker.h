#pragma once
// IRtpDepacker: module interface of RTP depackers (RTP packets in, access units out).
// The media operations are declared together with the first module that implements them.
#include <ace/ace_imodule.h>

namespace mmt::ace {

class IRtpDepacker : public IModule {
public:
    ~IRtpDepacker() override = default;
};

} // namespace mmt::ace
