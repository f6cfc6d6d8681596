// @file The tone: choosing an audio driver, opening the device, the square wave and its queue.
#include "host/window/tone.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kivo {

// ALSA (and sndio on top of it) without a sound card floods stderr with complaints: passed over.
bool SoundCardPresent() {
    std::FILE* cards = std::fopen("/proc/asound/cards", "r");
    if (cards == nullptr)
        return false;
    char line[128] = {};
    const bool present = std::fgets(line, sizeof line, cards) != nullptr &&
                         std::strstr(line, "no soundcards") == nullptr;
    std::fclose(cards);
    return present;
}

std::vector<std::int16_t> BeepSamples(int sampleRate) {
    const int samples = sampleRate * kBeepMilliseconds / 1000;
    const int halfPeriod = std::max(1, sampleRate / (2 * kBeepHz));
    std::vector<std::int16_t> beep(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        beep[static_cast<std::size_t>(i)] =
            (i / halfPeriod) % 2 == 0 ? kBeepAmplitude : static_cast<std::int16_t>(-kBeepAmplitude);
    }
    return beep;
}

// Beeps faster than they sound would pile up and lag behind the program.
bool BeepFitsQueue(std::uint32_t queuedBytes, std::size_t beepSamples) {
    return queuedBytes <= beepSamples * sizeof(std::int16_t) * 2;
}

void Tone::Open() {
    // The user's SDL_AUDIODRIVER is tried as given; otherwise every driver SDL would try itself.
    std::vector<std::string> drivers;
    if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
        drivers.emplace_back();
    } else {
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            const std::string name = SDL_GetAudioDriver(i);
            if (name == "disk" || name == "dummy")
                continue;
            if ((name == "alsa" || name == "sndio") && !SoundCardPresent())
                continue;
            drivers.push_back(name);
        }
    }
    // No sound device is no failure: the tone is then silence.
    for (const std::string& driver : drivers) {
        if (!driver.empty())
            SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            continue;
        if (OpenDevice())
            return;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool Tone::OpenDevice() {
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 1024;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0)
        return false;
    beep_ = BeepSamples(obtained.freq);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void Tone::Close() {
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    device_ = 0;
}

void Tone::Beep() {
    if (device_ == 0)
        return;
    if (!BeepFitsQueue(SDL_GetQueuedAudioSize(device_), beep_.size()))
        return;
    SDL_QueueAudio(device_, beep_.data(), static_cast<Uint32>(beep_.size() * sizeof(std::int16_t)));
}

}  // namespace kivo
