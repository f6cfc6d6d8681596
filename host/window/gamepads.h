// @file The window host's game controllers: opened as they are plugged in, their buttons and left
// stick turned into key presses beside the keyboard's.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/window/gamepad_map.h"
#include "host/window/key_map.h"

namespace kivo {

class Gamepads {
  public:
    Gamepads() = default;
    ~Gamepads() { Close(); }
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // Starts SDL's game controller part, SDL being started already; the controllers present then
    // arrive as plug-in events. Without it there are simply no controllers.
    void Open();
    // Closes every controller, before SDL is shut down.
    void Close();

    // Handles a controller event, reporting its press to presses; false for any other event.
    bool HandleEvent(const SDL_Event& event, ProgramPace pace, KeyPressPairing& presses);
    // The same while the host is paused: controllers come and go and the sticks are followed, but
    // nothing is pressed. True for a button going down, which ends the pause.
    bool FollowWhilePaused(const SDL_Event& event);

  private:
    struct Controller {
        SDL_GameController* handle = nullptr;
        SDL_JoystickID id = -1;
        StickDirection stick;
    };

    // presses is null while paused.
    bool Handle(const SDL_Event& event, ProgramPace pace, KeyPressPairing* presses);
    void Plug(int deviceIndex);
    void Unplug(SDL_JoystickID id);
    Controller* Find(SDL_JoystickID id);

    bool started_ = false;
    std::vector<Controller> controllers_;
    PlayerSlots slots_;
};

}  // namespace kivo
