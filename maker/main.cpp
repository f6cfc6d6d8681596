// @file The editor's entry point (being written).
#include "program.h"

int main(int argc, char** argv) {
    kivo::StartServices(argc, argv, {"KIVOMAKE", "Kivo Make"});
    kivo::EndProgram();
}
