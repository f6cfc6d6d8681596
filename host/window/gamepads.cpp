// @file The window host's game controllers on SDL's game controller API.
#include "host/window/gamepads.h"

#include <algorithm>

namespace kivo {
namespace {

// Mapped by name, so the two enums need not agree in order or value. Buttons outside this list
// become kOther, which ButtonPress turns into an empty press.
PadButton PadButtonOf(SDL_GameControllerButton button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
            return PadButton::kA;
        case SDL_CONTROLLER_BUTTON_B:
            return PadButton::kB;
        case SDL_CONTROLLER_BUTTON_X:
            return PadButton::kX;
        case SDL_CONTROLLER_BUTTON_Y:
            return PadButton::kY;
        case SDL_CONTROLLER_BUTTON_BACK:
            return PadButton::kBack;
        case SDL_CONTROLLER_BUTTON_GUIDE:
            return PadButton::kGuide;
        case SDL_CONTROLLER_BUTTON_START:
            return PadButton::kStart;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK:
            return PadButton::kLeftStick;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
            return PadButton::kRightStick;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
            return PadButton::kLeftShoulder;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
            return PadButton::kRightShoulder;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return PadButton::kDpadUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return PadButton::kDpadDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return PadButton::kDpadLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return PadButton::kDpadRight;
        default:
            return PadButton::kOther;
    }
}

PadAxis PadAxisOf(SDL_GameControllerAxis axis) {
    switch (axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
            return PadAxis::kLeftX;
        case SDL_CONTROLLER_AXIS_LEFTY:
            return PadAxis::kLeftY;
        default:
            return PadAxis::kOther;
    }
}

}  // namespace

// A failure is not reported: started_ stays false, and Close then leaves the subsystem alone.
void Gamepads::Open() {
    started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

// The handles are closed while the subsystem still runs. The slots start afresh as well, so ids
// from this session hold no player after another Open. A second Close finds no controllers and
// started_ false, and does nothing more.
void Gamepads::Close() {
    for (const Controller& controller : controllers_)
        SDL_GameControllerClose(controller.handle);
    controllers_.clear();
    slots_ = PlayerSlots{};
    if (started_)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started_ = false;
}

bool Gamepads::HandleEvent(const SDL_Event& event, ProgramPace pace, KeyPressPairing& presses) {
    return Handle(event, pace, &presses);
}

// Passes no pairing, so plugging and stick positions are still followed but no key is queued; the
// pace has no effect then. Returns true just for a button pressed on an open controller, whatever
// the button, and false for stick movements and plugging.
bool Gamepads::FollowWhilePaused(const SDL_Event& event) {
    Handle(event, ProgramPace::kWaiting, nullptr);
    return event.type == SDL_CONTROLLERBUTTONDOWN && Find(event.cbutton.which) != nullptr;
}

// Returns whether the event was a controller's, even when it led to no press, as with an unknown
// controller. A null presses means follow the state only.
bool Gamepads::Handle(const SDL_Event& event, ProgramPace pace, KeyPressPairing* presses) {
    switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device SDL gives a device index here, while the other controller events
            // carry the instance id. Only the id is kept, because indexes shift as devices come
            // and go.
            Plug(event.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Its stick and buttons are gone with it: that player's head goes straight on.
            Unplug(event.cdevice.which);
            return true;
        case SDL_CONTROLLERBUTTONDOWN: {
            const Controller* controller = Find(event.cbutton.which);
            if (controller == nullptr || presses == nullptr)
                return true;
            const PadButton button =
                PadButtonOf(static_cast<SDL_GameControllerButton>(event.cbutton.button));
            // An empty press from an unmapped button is passed on as well, since it can end a wait
            // for a key. Only nullopt, a d-pad without a player, is dropped.
            if (const auto press = ButtonPress(button, slots_.SlotOf(controller->id), pace))
                presses->ControllerPress(press->View());
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: {
            Controller* controller = Find(event.caxis.which);
            if (controller == nullptr)
                return true;
            const PadAxis axis = PadAxisOf(static_cast<SDL_GameControllerAxis>(event.caxis.axis));
            // The stick moves on even while paused or without a slot. A direction crossed into
            // during a pause is thus already held afterwards and gives no late press.
            const PadDirection crossed = controller->stick.Move(axis, event.caxis.value);
            const KeyText key = DirectionKey(crossed, slots_.SlotOf(controller->id), pace);
            // Unlike a button's, an empty key is dropped here: it means no crossing or no player,
            // and axis events arrive in streams that would otherwise keep ending waits.
            if (presses != nullptr && !key.Empty())
                presses->ControllerPress(key.View());
            return true;
        }
        case SDL_CONTROLLERBUTTONUP:
        case SDL_CONTROLLERDEVICEREMAPPED:
            return true;
        default:
            return false;
    }
}

// A controller that cannot be opened is left out, and its later events find no entry and do
// nothing. One that gets no player slot is still kept open, for its buttons.
void Gamepads::Plug(int deviceIndex) {
    SDL_GameController* handle = SDL_GameControllerOpen(deviceIndex);
    if (handle == nullptr)
        return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle));
    // The controllers present at the start may be announced more than once; SDL counts the
    // opens, so each extra one is closed again.
    if (Find(id) != nullptr) {
        SDL_GameControllerClose(handle);
        return;
    }
    controllers_.push_back({handle, id, {}});
    slots_.Plug(id);
}

// An id that was not opened, or is already gone, is ignored. The handle is closed before its entry
// is erased, and the slot is freed by id, as the iterator is no longer valid by then.
void Gamepads::Unplug(SDL_JoystickID id) {
    const auto gone = std::find_if(controllers_.begin(), controllers_.end(),
                                   [id](const Controller& c) { return c.id == id; });
    if (gone == controllers_.end())
        return;
    SDL_GameControllerClose(gone->handle);
    controllers_.erase(gone);
    slots_.Unplug(id);
}

// Returns null for a controller that is not open. The pointer leads into controllers_, which Plug
// and Unplug change, so callers use it within one event and do not keep it.
Gamepads::Controller* Gamepads::Find(SDL_JoystickID id) {
    const auto found = std::find_if(controllers_.begin(), controllers_.end(),
                                    [id](const Controller& c) { return c.id == id; });
    return found != controllers_.end() ? &*found : nullptr;
}

}  // namespace kivo
