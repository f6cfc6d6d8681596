// @file The window host for real in an X server of its own (Xvfb): SDL's virtual game controllers
// pressed through the services' key queue, the pause, the window's icon and title as the X server
// has them, and whole games in windows whose keyboard focus moves, without and with a window
// manager.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/icon.h"
#include "host/palette.h"
#include "host/pngfile.h"
#include "host/share/share_host.h"
#include "host/window/host_window.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/timing.h"

// Last: the X11 headers under it define None and Bool, names GoogleTest declares.
#include <SDL_syswm.h>

namespace kivo {
namespace {

// An X server (Xvfb) on a display number it picks itself, ended with the object.
class Xvfb {
  public:
    Xvfb() {
        // Servers started at the same moment by tests running side by side can pick the same
        // display number; the loser stops at once, and a second try picks another.
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt)
            display_ = Start();
    }
    ~Xvfb() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty if no server started.
    const std::string& Display() const { return display_; }

  private:
    // Returns the display the server took, or nothing if it stopped without one.
    std::string Start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return {};
        pid_ = fork();
        if (pid_ < 0)
            return {};
        if (pid_ == 0) {
            close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        char c = 0;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        if (number.empty()) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return {};
        }
        return ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
};

// Starts an X server before the first test, and ends it after the last.
class XServer final : public testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<Xvfb>();
        ASSERT_FALSE(server_->Display().empty()) << "Xvfb did not start (apt-get install xvfb)";
        setenv("DISPLAY", server_->Display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        // Without a session bus address libdbus (under SDL) would try to start a bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-no-session-bus", 0);
        setenv("KIVO_SCALE", "1", 1);
        setenv("KIVO_ASPECT", "0", 1);
        setenv("KIVO_FULLSCREEN", "0", 1);
        setenv("KIVO_MUTE", "1", 1);
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<Xvfb> server_;
};

const testing::Environment* const kXServer = testing::AddGlobalTestEnvironment(new XServer);

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

std::string Shown(const KeyText& key) {
    std::string shown;
    for (const char c : key.View())
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

std::string Shown(std::string_view keyText) {
    return Shown(KeyText(keyText));
}

// One of SDL's virtual controllers, with every button and axis of a game controller, in the
// order of SDL's button and axis numbers.
class VirtualPad {
  public:
    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.name = "Kivo test pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0)
            joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    }
    ~VirtualPad() { Unplug(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void Set(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
    }
    void Set(SDL_GameControllerAxis axis, int value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value));
    }
    void Unplug() {
        if (joystick_ == nullptr)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
        }
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
    }

  private:
    SDL_Joystick* joystick_ = nullptr;
};

using Keys = std::vector<std::string>;

class WindowHostTest : public testing::Test {
  protected:
    WindowHostTest() {
        host_ = MakeWindowHost(HostOptions{.windowTitle = "Kivo", .countNanoseconds = 10000});
        StartServices(*host_, "", {"KIVO", "Kivo"});
        window_ = FindWindow();
    }

    static SDL_Window* FindWindow() {
        for (Uint32 id = 0; id < 64; ++id) {
            if (SDL_Window* window = SDL_GetWindowFromID(id))
                return window;
        }
        return nullptr;
    }

    std::string XWindowId() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (window_ == nullptr || SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE ||
            info.subsystem != SDL_SYSWM_X11) {
            return "";
        }
        return std::to_string(info.info.x11.window);
    }

    std::unique_ptr<Host> host_;
    SDL_Window* window_ = nullptr;
};

// --- Game controllers --------------------------------------------------------------------------

// Every key the services queued, taken before the host counts the program as waiting.
Keys Queued() {
    Keys keys;
    for (KeyText key = PollKey(); !key.Empty(); key = PollKey())
        keys.push_back(Shown(key));
    return keys;
}

// How the program pumps the host: a race step paces itself with Pause; a menu polls an empty
// keyboard until the host waits on its events.
enum class Program { kRacing, kWaiting };

// The keys a change of the controllers gives, pumped as the program pumps.
Keys KeysAfter(Program program, const std::function<void()>& change) {
    if (program == Program::kWaiting) {
        PollKey();
        PollKey();
    }
    change();
    if (program == Program::kRacing)
        Pause(10);
    return Queued();
}

Keys Race() {
    return KeysAfter(Program::kRacing, [] {});
}

// One press and release of a button.
Keys Tap(VirtualPad& pad, SDL_GameControllerButton button, Program program) {
    Keys keys = KeysAfter(program, [&] { pad.Set(button, true); });
    const Keys more = KeysAfter(program, [&] { pad.Set(button, false); });
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// The window's title as the X server has it.
std::string XTitle(const std::string& windowId) {
    const std::string line = Output("xprop -id " + windowId + " -notype _NET_WM_NAME 2>&1");
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    return open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1)
                                                     : line;
}

TEST_F(WindowHostTest, ControllerButtonsAndDirectionsBecomeKeys) {
    VirtualPad first;
    VirtualPad second;
    EXPECT_EQ(Race(), Keys{}) << "plugging in presses nothing";
    const struct {
        SDL_GameControllerButton button;
        std::string_view firstRacing, firstWaiting, secondRacing, secondWaiting;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, "w", keys::kUp, keys::kUp, keys::kUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "s", keys::kDown, keys::kDown, keys::kDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "a", keys::kLeft, keys::kLeft, keys::kLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "d", keys::kRight, keys::kRight, keys::kRight},
        {SDL_CONTROLLER_BUTTON_A, keys::kEnter, keys::kEnter, keys::kEnter, keys::kEnter},
        {SDL_CONTROLLER_BUTTON_START, keys::kEnter, keys::kEnter, keys::kEnter, keys::kEnter},
        {SDL_CONTROLLER_BUTTON_B, keys::kEsc, keys::kEsc, keys::kEsc, keys::kEsc},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "-", "-", "-", "-"},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "+", "+", "+", "+"},
    };
    for (const auto& c : cases) {
        const char* name = SDL_GameControllerGetStringForButton(c.button);
        EXPECT_EQ(Tap(first, c.button, Program::kRacing), Keys{Shown(c.firstRacing)})
            << name << " racing";
        EXPECT_EQ(Tap(first, c.button, Program::kWaiting), Keys{Shown(c.firstWaiting)})
            << name << " waiting";
        EXPECT_EQ(Tap(second, c.button, Program::kRacing), Keys{Shown(c.secondRacing)})
            << name << " racing";
        EXPECT_EQ(Tap(second, c.button, Program::kWaiting), Keys{Shown(c.secondWaiting)})
            << name << " waiting";
    }
}

TEST_F(WindowHostTest, ControllerPressEndsAWaitForAKey) {
    VirtualPad pad;
    Race();
    pad.Set(SDL_CONTROLLER_BUTTON_X, true);
    WaitKey();  // an unmapped button: a press that queues nothing
    pad.Set(SDL_CONTROLLER_BUTTON_A, true);
    WaitKey();
    EXPECT_EQ(Race(), Keys{Shown(keys::kEnter)});
}

// A share's guest: its press, pushed from another thread, wakes the window host's sleep on its
// event queue, so a wait for a key ends with it.
class GuestOutlet final : public share::ShareOutlet {
  public:
    void Present(const share::Pixels& /*screen*/) override {}
    void Beep() override {}
    void Ended(int /*status*/) override {}
    share::GuestKeyInbox& Keys() override { return inbox; }
    share::GuestKeyInbox inbox;
};

TEST(SharedWindowHost, AGuestsPressEndsAWaitForAKey) {
    auto outlet = std::make_unique<GuestOutlet>();
    share::GuestKeyInbox& inbox = outlet->inbox;
    share::ShareHost host(
        MakeWindowHost(HostOptions{.windowTitle = "Kivo", .countNanoseconds = 10000}),
        std::move(outlet));
    StartServices(host, "", {"KIVO", "Kivo"});
    std::thread guest([&inbox] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inbox.SetSeated(true);
        inbox.Push(KeyText("g"));
    });
    const auto start = std::chrono::steady_clock::now();
    WaitKey();
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    guest.join();
    EXPECT_EQ(PollKey(), "g");
    std::printf("figure: a guest's press 50 ms into a wait for a key ended it after %.1f ms\n",
                waited);
    // The X server has the title the share gave the window, with the guest seated.
    SDL_Window* window = nullptr;
    for (Uint32 id = 0; id < 64 && window == nullptr; ++id)
        window = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
                info.subsystem == SDL_SYSWM_X11);
    EXPECT_EQ(XTitle(std::to_string(info.info.x11.window)), "Kivo - shared, a guest plays");
}

// A wake from another thread in the middle of a pause is passed on to the events then, not once
// the pause is over: a guest's press joins the queue ahead of the local keys that follow it.
class WokenEvents final : public HostEvents {
  public:
    void KeyPressed(std::string_view /*keyText*/) override {}
    void Woken() override { wokenInWait.push_back(inWait); }
    bool inWait = false;
    std::vector<bool> wokenInWait;
};

TEST(SharedWindowHost, AWakeDuringAPauseIsPassedOnInIt) {
    FrameBuffer screen;
    WokenEvents events;
    const std::unique_ptr<Host> host =
        MakeWindowHost(HostOptions{.windowTitle = "Kivo", .countNanoseconds = 10000});
    host->Attach(screen, events);
    std::thread guest([&host] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        host->Wake();
    });
    events.inWait = true;
    host->Wait(20000);  // 200 ms
    events.inWait = false;
    guest.join();
    host->Poll();
    EXPECT_EQ(events.wokenInWait, std::vector<bool>{true});
}

TEST_F(WindowHostTest, StickPressesOncePerCrossing) {
    VirtualPad first;
    VirtualPad second;
    Race();
    const struct {
        VirtualPad* pad;
        SDL_GameControllerAxis axis;
        int value;
        Keys keys;
    } steps[] = {
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 20000, {"d"}},
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 32767, {}},  // held further
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 15000, {}},  // noise about the press threshold
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 17000, {}},
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 15000, {}},
        {&first, SDL_CONTROLLER_AXIS_LEFTX, 0, {}},  // back to the centre
        {&first, SDL_CONTROLLER_AXIS_LEFTY, -32768, {"w"}},
        {&first, SDL_CONTROLLER_AXIS_LEFTY, 32767, {"s"}},  // straight across
        {&first, SDL_CONTROLLER_AXIS_LEFTY, 0, {}},
        {&first, SDL_CONTROLLER_AXIS_RIGHTX, 32767, {}},  // the right stick steers nothing
        {&second, SDL_CONTROLLER_AXIS_LEFTX, -20000, {Shown(keys::kLeft)}},
        {&second, SDL_CONTROLLER_AXIS_LEFTX, -25000, {}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(KeysAfter(Program::kRacing, [&] { step.pad->Set(step.axis, step.value); }),
                  step.keys)
            << SDL_GameControllerGetStringForAxis(step.axis) << " at " << step.value;
    }
    // Waiting, the first controller's stick gives the arrows as its d-pad does.
    EXPECT_EQ(KeysAfter(Program::kWaiting, [&] { first.Set(SDL_CONTROLLER_AXIS_LEFTY, 30000); }),
              Keys{Shown(keys::kDown)});
}

TEST_F(WindowHostTest, ControllersKeepTheirSlotsWhenAnotherIsUnplugged) {
    auto first = std::make_unique<VirtualPad>();
    VirtualPad second;
    Race();
    // Unplugged in a race, a controller gives no key: its head goes straight on.
    EXPECT_EQ(KeysAfter(Program::kRacing, [&] { first->Set(SDL_CONTROLLER_AXIS_LEFTX, 30000); }),
              Keys{"d"});
    EXPECT_EQ(KeysAfter(Program::kRacing, [&] { first.reset(); }), Keys{});
    EXPECT_EQ(Tap(second, SDL_CONTROLLER_BUTTON_DPAD_UP, Program::kRacing), Keys{Shown(keys::kUp)});

    // The next one plugged in takes player 1's free slot; one more steers nobody but still
    // confirms and leaves.
    VirtualPad third;
    VirtualPad fourth;
    Race();
    EXPECT_EQ(Tap(third, SDL_CONTROLLER_BUTTON_DPAD_UP, Program::kRacing), Keys{"w"});
    EXPECT_EQ(Tap(second, SDL_CONTROLLER_BUTTON_DPAD_UP, Program::kRacing), Keys{Shown(keys::kUp)});
    EXPECT_EQ(Tap(fourth, SDL_CONTROLLER_BUTTON_DPAD_UP, Program::kRacing), Keys{});
    EXPECT_EQ(Tap(fourth, SDL_CONTROLLER_BUTTON_B, Program::kRacing), Keys{Shown(keys::kEsc)});
}

TEST_F(WindowHostTest, ControllerPressesThatFindTheQueueFullAreDropped) {
    VirtualPad pad;
    Race();
    for (int i = 0; i < 20; ++i) {
        pad.Set(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
        Pause(10);
        pad.Set(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
        Pause(10);
    }
    EXPECT_EQ(Race(), Keys(kKeyQueueCapacity, "+"));
}

// --- The pause ---------------------------------------------------------------------------------

SDL_Event WindowEvent(SDL_WindowEventID what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
}

void PushWindowEvent(SDL_WindowEventID what) {
    SDL_Event event = WindowEvent(what);
    SDL_PushEvent(&event);
}

void PushKey(SDL_Keycode sym, SDL_Scancode scancode, const char* text) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
    if (text != nullptr) {
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        std::snprintf(typed.text.text, sizeof typed.text.text, "%s", text);
        SDL_PushEvent(&typed);
    }
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

double Seconds(const ClockReading& clock) {
    return ((clock.hours * 60 + clock.minutes) * 60 + clock.seconds) + clock.hundredths / 100.0;
}

TEST_F(WindowHostTest, LosingTheFocusStopsTheClockUntilAKeyWithTheFocusBack) {
    const std::string windowId = XWindowId();
    ASSERT_EQ(XTitle(windowId), "Kivo");
    using Clock = std::chrono::steady_clock;
    const auto realBefore = Clock::now();
    const double hostBefore = Seconds(host_->Clock());
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    // Without the focus a key ends nothing (only a pushed key can come then).
    PushKey(SDLK_a, SDL_SCANCODE_A, "a");

    std::string pausedTitle;
    Clock::duration heldPaused{};
    std::thread resumer([&] {
        for (int i = 0; i < 300 && pausedTitle != "Kivo - paused: press a key"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pausedTitle = XTitle(windowId);
        }
        const auto pausedSeen = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        heldPaused = Clock::now() - pausedSeen;
        PushKey(SDLK_b, SDL_SCANCODE_B, "b");  // resumes, and is not queued
        PushKey(SDLK_c, SDL_SCANCODE_C, "c");
    });
    host_->Poll();  // held here until the key after the focus came back
    resumer.join();
    const double hostElapsed = Seconds(host_->Clock()) - hostBefore;
    const double realElapsed = std::chrono::duration<double>(Clock::now() - realBefore).count();

    EXPECT_EQ(pausedTitle, "Kivo - paused: press a key");
    EXPECT_EQ(XTitle(windowId), "Kivo") << "the title is restored";
    EXPECT_EQ(Race(), Keys{"c"});
    // The host's clock left out at least the time the resumer held the pause (hundredths).
    const double held = std::chrono::duration<double>(heldPaused).count();
    EXPECT_LE(hostElapsed, realElapsed - held + 0.02)
        << "host " << hostElapsed << " s, real " << realElapsed << " s, paused " << held << " s";
    EXPECT_GE(hostElapsed, 0.0);
}

TEST_F(WindowHostTest, PauseKeyHoldsTheProgramUntilAControllerButton) {
    VirtualPad pad;
    Race();
    PushKey(SDLK_PAUSE, SDL_SCANCODE_PAUSE, nullptr);
    // Pumped after the Pause key: it ends the pause, and gives no key of its own.
    pad.Set(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(Race(), Keys{});
    pad.Set(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(Race(), Keys{});
    EXPECT_EQ(Tap(pad, SDL_CONTROLLER_BUTTON_A, Program::kRacing), Keys{Shown(keys::kEnter)});
}

TEST_F(WindowHostTest, ClosingThePausedWindowEndsTheProgram) {
    PushKey(SDLK_PAUSE, SDL_SCANCODE_PAUSE, nullptr);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    try {
        host_->Poll();
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 0);
    }
}

// --- Two programs on one display ---------------------------------------------------------------

bool Installed(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void Xdotool(const std::string& arguments) {
    EXPECT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
}

// A command's output without the line ends after it.
std::string Line(const std::string& command) {
    std::string line = Output(command);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The window that has the keyboard.
std::string FocusedWindow() {
    return Line("xdotool getwindowfocus 2>/dev/null");
}

// Whether the window, as the X server has it, shows the screen: at scale 1 with square pixels each
// screen pixel is one window pixel of exactly its palette colour.
bool GrabShows(const std::string& windowId, const FrameBuffer& expected) {
    const std::string rgb = Output("import -window " + windowId + " -depth 8 rgb:- 2>/dev/null");
    if (rgb.size() != expected.pixels.size() * 3)
        return false;
    const auto& palette = VgaPalette8();
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        const Rgb shown{static_cast<std::uint8_t>(rgb[i * 3]),
                        static_cast<std::uint8_t>(rgb[i * 3 + 1]),
                        static_cast<std::uint8_t>(rgb[i * 3 + 2])};
        if (shown != palette[expected.pixels[i]])
            return false;
    }
    return true;
}

// A directory of its own, removed afterwards.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-focus-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A directory of its own with the files a game directory starts with, removed afterwards.
class GameDirectory : public TemporaryDirectory {
  public:
    GameDirectory() {
        for (const auto& entry : std::filesystem::directory_iterator(KIVO_DATA_DIR))
            std::filesystem::copy_file(entry.path(), Path() / entry.path().filename());
    }
};

// The game on the headless host with a key script: the screen it ends on (it ends waiting).
FrameBuffer HeadlessScreen(const std::string& keys) {
    GameDirectory directory;
    const std::filesystem::path script = directory.Path() / "keys.txt";
    const std::filesystem::path shot = directory.Path() / "end.png";
    std::FILE* file = std::fopen(script.c_str(), "w");
    if (file != nullptr) {
        std::fputs(keys.c_str(), file);
        std::fclose(file);
    }
    const std::string command = "cd '" + directory.Path().string() +
                                "' && KIVO_HOST=headless KIVO_KEYS=keys.txt KIVO_SHOT=end.png '" +
                                KIVO_GAME_PATH + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << "the script ends at a wait";
    FrameBuffer screen;
    EXPECT_TRUE(ReadScreenPng(shot.string(), screen)) << keys;
    return screen;
}

// The game in a window of its own, found with xdotool, ended when the test is done.
class WindowedGame {
  public:
    WindowedGame() {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(directory_.Path().c_str()) == 0 && std::freopen("out.txt", "w", stdout) &&
                std::freopen("err.txt", "w", stderr)) {
                setenv("KIVO_HOST", "window", 1);
                execl(KIVO_GAME_PATH, KIVO_GAME_PATH, static_cast<char*>(nullptr));
            }
            _exit(127);
        }
    }
    ~WindowedGame() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    WindowedGame(const WindowedGame&) = delete;
    WindowedGame& operator=(const WindowedGame&) = delete;

    // The game's window, looked for when first asked for (empty if it showed none within 10 s),
    // so games started one after the other open their windows at the same time.
    const std::string& Window() const {
        // Every 20 ms: xdotool's own --sync looks only every 500 ms.
        const std::string search =
            "xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null";
        for (int i = 0; i < 500 && !searched_; ++i) {
            window_ = Line(search + " | head -n 1");
            searched_ = !window_.empty();
            if (!searched_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        searched_ = true;
        return window_;
    }
    void Focus() const { Xdotool("windowfocus --sync " + Window()); }
    // Asks the window manager to move the keyboard here, as a click or Alt+Tab would. The window
    // is active once xdotool returns, but on a busy machine the X server's focus can follow a
    // moment later: it is waited for, 5 s at most.
    void Activate() const {
        Xdotool("windowactivate --sync " + Window());
        for (int i = 0; i < 250 && FocusedWindow() != Window(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void MoveTo(int x, int y) const {
        Xdotool("windowmove --sync " + Window() + " " + std::to_string(x) + " " +
                std::to_string(y));
    }

    // The screen as the game has it now, by its screenshot key (it works while paused too); the
    // window must have the keyboard.
    FrameBuffer Screenshot() {
        char name[32];
        std::snprintf(name, sizeof name, "kivo-%04d.png", ++shots_);
        const std::string path = (directory_.Path() / name).string();
        Xdotool("key F12");
        FrameBuffer screen;
        for (int i = 0; i < 100 && !ReadScreenPng(path, screen); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return screen;
    }

    // Whether the game comes to show the screen within a few seconds.
    bool Shows(const FrameBuffer& expected) {
        for (int i = 0; i < 50; ++i) {
            if (Screenshot().pixels == expected.pixels)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The same from a grab of the window: it sends the game no key, so the game need not have the
    // keyboard.
    bool GrabShows(const FrameBuffer& expected) const {
        for (int i = 0; i < 50; ++i) {
            if (kivo::GrabShows(Window(), expected))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool TitleBecomes(const std::string& title) const {
        for (int i = 0; i < 100; ++i) {
            if (XTitle(Window()) == title)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    GameDirectory directory_;
    pid_t pid_ = -1;
    mutable std::string window_;
    mutable bool searched_ = false;
    int shots_ = 0;
};

// A change of focus is no key: whatever moves the keyboard between two windows, the title goes on
// waiting through every pause it brings, and only real keys end the pause and then the wait.
TEST(TwoProgramsOnOneDisplay, MovingTheFocusBackAndForthEndsNoWait) {
    if (!Installed("xdotool") || !Installed("xprop"))
        GTEST_SKIP() << "needs xdotool and xprop (apt-get install xdotool x11-utils)";
    const FrameBuffer title = HeadlessScreen("sync\n");
    const FrameBuffer menu = HeadlessScreen("sync\npress x\n");
    ASSERT_NE(title.pixels, menu.pixels);

    // Started one after the other, each waits at its title: the second takes the keyboard from
    // the first, which is paused from then on.
    WindowedGame first;
    ASSERT_FALSE(first.Window().empty()) << "the first game showed no window";
    first.Focus();
    ASSERT_TRUE(first.Shows(title));
    WindowedGame second;
    ASSERT_FALSE(second.Window().empty()) << "the second game showed no window";
    second.Focus();
    ASSERT_TRUE(second.Shows(title));

    // Back and forth, the later half with Shift held down in the second window the whole time, as
    // a window system's own switch keys leave a modifier held when the keyboard comes back.
    constexpr int kRoundTrips = 24;
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        if (trip == kRoundTrips / 2)
            Xdotool("keydown shift");
        first.Focus();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        second.Focus();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    Xdotool("keyup shift");

    for (WindowedGame* game : {&first, &second}) {
        const char* which = game == &first ? "first" : "second";
        game->Focus();
        EXPECT_TRUE(game->TitleBecomes("Kivo - paused: press a key")) << which;
        EXPECT_EQ(game->Screenshot().pixels, title.pixels) << which << " before the pause ends";
        Xdotool("key x");  // ends the pause and is not queued
        EXPECT_TRUE(game->TitleBecomes("Kivo")) << which;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(game->Screenshot().pixels, title.pixels) << which << " after the pause";
        Xdotool("key x");
        EXPECT_TRUE(game->Shows(menu)) << which << ": a real key brings the menu";
    }
}

// --- A window manager that gives new windows no focus ------------------------------------------

// Openbox set so that a window gets the keyboard only when it is activated: never as it appears,
// never from the pointer.
constexpr std::string_view kNoFocusForNewWindows = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>no</focusNew><followMouse>no</followMouse></focus>
</openbox_config>
)";

// An X server of its own with that window manager in it, named by DISPLAY while the object lives:
// the games and tools started meanwhile use it, and no other test sees a window manager.
class DisplayWithAWindowManager {
  public:
    DisplayWithAWindowManager() {
        if (const char* display = getenv("DISPLAY"))
            previousDisplay_ = display;
        if (server_.Display().empty())
            return;
        setenv("DISPLAY", server_.Display().c_str(), 1);
        const std::string config = (directory_.Path() / "rc.xml").string();
        if (std::FILE* file = std::fopen(config.c_str(), "w")) {
            std::fputs(std::string(kNoFocusForNewWindows).c_str(), file);
            std::fclose(file);
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Its log and caches go to the directory, not to the home of whoever runs the test.
            const std::string home = directory_.Path().string();
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            setenv("XDG_CACHE_HOME", home.c_str(), 1);
            if (std::freopen((home + "/openbox.txt").c_str(), "w", stdout) &&
                std::freopen((home + "/openbox.txt").c_str(), "a", stderr)) {
                execlp("openbox", "openbox", "--config-file", config.c_str(), "--sm-disable",
                       static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        // It manages the screen once its check window is on the root.
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ = Output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                     std::string::npos;
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~DisplayWithAWindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (previousDisplay_)
            setenv("DISPLAY", previousDisplay_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    DisplayWithAWindowManager(const DisplayWithAWindowManager&) = delete;
    DisplayWithAWindowManager& operator=(const DisplayWithAWindowManager&) = delete;

    bool Ready() const { return ready_; }

  private:
    std::optional<std::string> previousDisplay_;
    Xvfb server_;
    TemporaryDirectory directory_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct HeldModifier {
    const char* name;
    const char* keysym;
};

void PrintTo(const HeldModifier& modifier, std::ostream* out) {
    *out << modifier.name;
}

class FocusComingWithAModifierHeld : public testing::TestWithParam<HeldModifier> {};

// A window that never had the keyboard is not paused when it first gets it, so no pause sets aside
// the modifiers that SDL then reports as pressed: one held down in another window as the keyboard
// moves to a game waiting at its title must not end the wait. Every game can show this once (losing
// the keyboard pauses it), so several wait side by side.
TEST_P(FocusComingWithAModifierHeld, EndsNoWaitOfAGameThatNeverHadTheFocus) {
    if (!Installed("xdotool") || !Installed("xprop") || !Installed("openbox") ||
        !Installed("import")) {
        GTEST_SKIP() << "needs xdotool, xprop, openbox and import (apt-get install xdotool "
                        "x11-utils openbox imagemagick)";
    }
    const FrameBuffer title = HeadlessScreen("sync\n");
    const FrameBuffer menu = HeadlessScreen("sync\npress x\n");
    ASSERT_NE(title.pixels, menu.pixels);

    DisplayWithAWindowManager display;
    ASSERT_TRUE(display.Ready()) << "openbox did not start in an X server of its own";
    // Each window opens in the middle of the screen: side by side in three rows of three, none
    // covers another, so a grab shows it whole.
    const auto place = [](const WindowedGame& game, int slot) {
        game.MoveTo(slot % 3 * 340, slot / 3 * 250);
    };
    WindowedGame other;  // the window the modifier is held down in
    constexpr int kGames = 8;
    std::vector<std::unique_ptr<WindowedGame>> games;
    games.reserve(kGames);
    for (int i = 0; i < kGames; ++i)
        games.push_back(std::make_unique<WindowedGame>());
    ASSERT_FALSE(other.Window().empty()) << "the other game showed no window";
    place(other, 0);
    for (int i = 0; i < kGames; ++i) {
        ASSERT_FALSE(games[i]->Window().empty()) << "game " << i << " showed no window";
        place(*games[i], i + 1);
    }
    for (int i = 0; i < kGames; ++i)
        ASSERT_TRUE(games[i]->GrabShows(title)) << "game " << i << " waits at its title";

    const std::string modifier = GetParam().keysym;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int waitsEnded = 0;
    for (int i = 0; i < kGames; ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "out of time at game " << i;
        WindowedGame& game = *games[i];
        ASSERT_EQ(XTitle(game.Window()), "Kivo") << "game " << i << " is not paused: it never "
                                                 << "had the keyboard to lose";
        other.Activate();
        ASSERT_EQ(FocusedWindow(), other.Window()) << "game " << i;
        Xdotool("keydown " + modifier);
        game.Activate();
        // Time for the game to take the keyboard and the modifier before the screenshot key.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Xdotool("keyup " + modifier);
        if (game.Screenshot().pixels != title.pixels)
            ++waitsEnded;
        Xdotool("key x");
        EXPECT_TRUE(game.Shows(menu)) << "game " << i << ": a real key brings the menu";
    }
    EXPECT_EQ(waitsEnded, 0) << waitsEnded << " of " << kGames << " games left their title as "
                             << GetParam().name << " came down with the keyboard";
}

INSTANTIATE_TEST_SUITE_P(HeldInAnotherWindow, FocusComingWithAModifierHeld,
                         testing::Values(HeldModifier{"Shift", "Shift_L"},
                                         HeldModifier{"Ctrl", "Control_L"},
                                         HeldModifier{"Super", "Super_L"}),
                         [](const testing::TestParamInfo<HeldModifier>& info) {
                             return std::string(info.param.name);
                         });

// --- The icon ----------------------------------------------------------------------------------

// _NET_WM_ICON: width, height, then one 0xAARRGGBB number per pixel, top row first.
std::vector<std::uint32_t> IconProperty(const std::string& windowId) {
    const std::string text =
        Output("xprop -id " + windowId + " -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>&1");
    std::vector<std::uint32_t> numbers;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
        return numbers;
    std::istringstream in(text.substr(equals + 1));
    std::string item;
    while (std::getline(in, item, ','))
        numbers.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return numbers;
}

TEST_F(WindowHostTest, WindowIconIsTheProgramsPicture) {
    const std::vector<std::uint32_t> icon = IconProperty(XWindowId());
    ASSERT_EQ(icon.size(), 2u + kIconSide * kIconSide);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    const auto& picture = IconPicture();
    auto expected = [&](int x, int y) -> std::uint32_t {
        const std::uint8_t index = picture[static_cast<std::size_t>(y * kIconSide + x)];
        if (index == kIconClear)
            return 0;
        const Rgb c = VgaPalette8()[index];
        return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    };
    auto shown = [&](int x, int y) {
        return icon[2 + static_cast<std::size_t>(y) * kIconSide + x];
    };
    // A clear corner, a wall pixel and a trail pixel of the picture, then all of it.
    EXPECT_EQ(shown(0, 0) >> 24, 0u) << "the corner is transparent";
    EXPECT_EQ(shown(3, 0), expected(3, 0)) << "a wall pixel";
    EXPECT_EQ(shown(13, 8), expected(13, 8)) << "a trail pixel";
    EXPECT_NE(expected(3, 0), expected(13, 8));
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x)
            EXPECT_EQ(shown(x, y), expected(x, y)) << x << ", " << y;
    }
}

}  // namespace
}  // namespace kivo
