// @file The editor's entry point: the services, then the editor itself.
#include "editor.h"
#include "program.h"

int main(int argc, char** argv) {
    kivo::StartServices(argc, argv, {"KIVOMAKE", "Kivo Make"});
    kivo::RunEditor();
}
