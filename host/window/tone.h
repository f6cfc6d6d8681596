// @file The window host's tone: a short square wave on the first sound device that opens.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/beep_tone.h"

namespace kivo {

// Whether the machine has a sound card for ALSA to open.
bool SoundCardPresent();

// One beep as signed 16-bit mono samples at sampleRate: kBeepHz for kBeepMilliseconds.
std::vector<std::int16_t> BeepSamples(int sampleRate);

// Whether another beep of beepSamples samples may join queuedBytes of sound still unplayed.
bool BeepFitsQueue(std::uint32_t queuedBytes, std::size_t beepSamples);

class Tone {
  public:
    Tone() = default;
    ~Tone() { Close(); }
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

    // Opens a sound device where there is one, SDL being started already.
    void Open();
    // Closes the device, before SDL is shut down.
    void Close();
    // Queues one beep without blocking.
    void Beep();

  private:
    bool OpenDevice();

    SDL_AudioDeviceID device_ = 0;
    std::vector<std::int16_t> beep_;
};

}  // namespace kivo
