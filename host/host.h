// @file The host layer: the one interface between the services and the machine they run on.
//
// A host owns the window (or its stand-in), the keyboard events, the clock, waiting and the bell,
// and may keep the files the programs write somewhere of its own as well (a page's storage).
// The services above it know nothing of SDL or of the headless script; adding a host means
// implementing this interface and naming it in CreateHost (host_select.h). A host that must end
// the run (the window was closed, the script ran out) throws ProgramExit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/program_exit.h"

namespace kivo {

struct FrameBuffer;

// Hours, minutes, seconds and hundredths of the host's time of day.
struct ClockReading {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

// What a host hands up to the services while it pumps its events.
class HostEvents {
  public:
    // One key press. keyText is the key as the programs read it (one character, or character 0
    // and a scan code); empty for a press that queues nothing, such as a shift key alone.
    virtual void KeyPressed(std::string_view keyText) = 0;
    // The host was woken from another thread (Host::Wake) while it waited: the presses waiting
    // there may be taken now, in the middle of the wait. Nothing by default.
    virtual void Woken() {}

  protected:
    ~HostEvents() = default;
};

// Settings every host shares, taken from the environment by CreateHost.
struct HostOptions {
    std::string windowTitle = "Kivo";
    std::int64_t countNanoseconds = 10000;  // the real length of one Pause count
    // Whether the host holds the program still while the player is away (the Pause key, the
    // window losing the keyboard). A guest's window shows a game that goes on elsewhere: it has
    // nothing to hold.
    bool pauses = true;
};

class Host {
  public:
    virtual ~Host() = default;

    // Called once, before any other call: the screen to show and where to send events.
    virtual void Attach(const FrameBuffer& screen, HostEvents& events) = 0;

    // A non-blocking look for events (every PollKey). The headless host advances its clock one
    // count here.
    virtual void Poll() = 0;
    // The program is polling an empty keyboard in a loop: the host may wait for an event instead of
    // letting the loop spin: briefly (about a millisecond) while the loop draws, otherwise until a
    // key comes or a frame is due (the window host waits at most 100 ms).
    virtual void Idle() = 0;
    // Pause: wait counts × countNanoseconds, delivering events and presenting meanwhile.
    virtual void Wait(std::int64_t counts) = 0;
    // Block until at least one more key press has been delivered (WaitKey, ReadLine).
    virtual void WaitForKeyPress() = 0;
    // From any thread: a key press for the program is waiting elsewhere (a share's guest). A host
    // whose Idle sleeps ends that sleep soon, as an event of its own would. Nothing by default.
    virtual void Wake() {}
    // Whether Idle sleeps in real time until something happens (a window), rather than returning
    // at once (the headless host, whose time is virtual).
    virtual bool SleepsInRealTime() const { return false; }
    // What the title says behind the program's name from now on (a share: "shared"); empty for
    // nothing. A host without a title has nothing to do.
    virtual void SetTitleNote(std::string_view /*note*/) {}

    virtual ClockReading Clock() = 0;
    // A short tone, queued without blocking; silence where there is no sound device.
    virtual void Beep() = 0;

    // Whether the program may write a file at path (as the program names it, or the file a link
    // there names). A host that keeps files in one place only refuses every other; the file layer
    // then fails as where a directory takes no new file. Every place by default.
    virtual bool KeepsFileAt(const std::string& /*path*/) const { return true; }
    // A file the program wrote is complete at path, in place of the old one. A host that keeps
    // files elsewhere as well stores it there before it returns; one that cannot says so itself,
    // and the program goes on. Nothing by default: the file system holds the file already.
    virtual void FilePutInPlace(const std::string& /*path*/) {}

    // Whether a failure report waits for a key before the program ends.
    virtual bool AwaitsKeyAfterFailure() const = 0;
    // The program has ended with this status and its files are closed: the host's last duties
    // (final screenshot, log line, closing the window). Nothing is called after it.
    virtual void End(int status) = 0;
};

}  // namespace kivo
