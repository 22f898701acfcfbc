#pragma once
// IAudioEncoder: module interface of audio encoders (PCM frames in, access units out).
// The media operations are declared together with the first module that implements them.
#include <ace/ace_imodule.h>

namespace mmt::ace {

class IAudioEncoder : public IModule {
public:
    ~IAudioEncoder() override = default;
};

} // namespace mmt::ace
