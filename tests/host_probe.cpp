// @file A probe that draws with every screen, text and sound operation, so both hosts can be
// checked (by eye, by the scenario tests and by the real-window test) before the programs exist.
//
// It draws a test card, waits for a key, then reads keys in a loop:
//   Space   beeps;                      r   reads a line on row 24 and shows it on row 21;
//   w       writes probe.out (a record and a printed line);
//   f       opens a missing file, which ends with the failure report;
//   Esc     ends the program.
// Row 20 shows the codes of the last key read ("Key" and each character's code).
#include <cstdint>
#include <string>

#include "host/host_select.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/sound.h"
#include "services/text.h"
#include "services/textfile.h"
#include "services/timing.h"

namespace kivo {
namespace {

void DrawTestCard() {
    SetGraphicsMode();
    GreyBands(BandLayout::kScreen);
    SetTextColour(124);
    SlideInText(5, 12, "Kivo host probe");
    SetTextColour(34);
    SlideInText(7, 2, "Tail:" + CommandTail().substr(0, 30));
    for (int colour = 0; colour < 256; ++colour)
        DrawLine(32 + colour, 66, 32 + colour, 78, colour);
    DrawBox(8, 84, 311, 140, 1);
    FillBox(16, 92, 40, 116, 12);
    DrawLine(48, 92, 120, 132, 14);
    DrawLine(48, 132, 120, 92, 95);
    for (int i = 44; i >= 37; --i)
        DrawCircle(160, 112, i - 37, i);
    DrawCircle(240, 112, 20, 45);
    SetPixel(300, 136, 64);
    SetTextCursor(19, 2);
    SetTextColour(64);
    PrintNumber(0, LineBreak::kNo);
    PrintNumber(-5, LineBreak::kNo);
    PrintNumber(255, LineBreak::kNo);
    PrintNumber(100000, LineBreak::kNo);
    PrintText("\x10\x11\x18\x19", LineBreak::kNo);
    SetTextColour(45);
    SetTextCursor(24, 1);
    PrintText("Press a key", LineBreak::kNo);
}

void ShowKey(const KeyText& key) {
    SetTextColour(76);
    SetTextCursor(20, 2);
    PrintText("Key", LineBreak::kNo);
    for (std::size_t i = 0; i < key.Size(); ++i)
        PrintNumber(static_cast<unsigned char>(key[i]), LineBreak::kNo);
    PrintText("        ", LineBreak::kNo);
}

void ReadName() {
    SetTextColour(64);
    SetTextCursor(24, 1);
    PrintText("Name? ", LineBreak::kNo);
    const std::string name = ReadLine();
    SetTextCursor(21, 2);
    PrintText("Read:" + name.substr(0, 30), LineBreak::kNo);
}

void WriteProbeFile() {
    OpenForWriting("probe.out", 1);
    WriteRecord(1, {std::int32_t{10}, std::int32_t{1}, std::int32_t{-3}, std::string_view{"a, b"}});
    PrintToFile(1, {std::int32_t{0}, std::string_view{","}}, LineBreak::kYes);
    CloseFile(1);
}

[[noreturn]] void KeyLoop() {
    while (true) {
        const KeyText key = PollKey();
        if (key.Empty())
            continue;
        ShowKey(key);
        if (key == keys::kEsc)
            EndProgram();
        if (key == keys::kSpace)
            Beep();
        if (key == "r")
            ReadName();
        if (key == "w")
            WriteProbeFile();
        if (key == "f")
            OpenForReading("missing.file", 1);
    }
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

[[noreturn]] void RunProbe() {
    DrawTestCard();
    WaitKey();
    DrainKeys();
    KeyLoop();
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    return kivo::ProgramMain(argc, argv, {"PROBE", "Kivo Probe"}, kivo::CreateHost, kivo::RunProbe);
}
