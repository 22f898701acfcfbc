#pragma once
// IAudioDecoder: module interface of audio decoders (access units in, PCM out).
// The media operations are declared together with the first module that implements them.
#include <ace/ace_imodule.h>

namespace mmt::ace {

class IAudioDecoder : public IModule {
public:
    ~IAudioDecoder() override = default;
};

} // namespace mmt::ace
