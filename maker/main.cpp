// @file The editor's entry point: the host the environment names, the services, then the editor.
#include "editor.h"
#include "host_select.h"
#include "program.h"

int main(int argc, char** argv) {
    return kivo::ProgramMain(argc, argv, {"KIVOMAKE", "Kivo Make"}, kivo::CreateHost,
                             kivo::RunEditor);
}
