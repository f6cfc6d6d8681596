// @file kivo-add-course, the helper behind kivomake-play --add: lists a saved course in the course
// index of a game directory. It needs no host: it only reads and writes files. Its messages name
// the program as it was started, so that the launcher can start it under its own name.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "coursefile/coursefile.h"
#include "maker/course_adder.h"

namespace {

std::string_view ProgramName(const char* path) {
    const std::string_view name = path != nullptr ? path : "kivo-add-course";
    return name.substr(name.rfind('/') + 1);
}

int Refused(std::string_view program, const std::string& why) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view program = ProgramName(argc > 0 ? argv[0] : nullptr);
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %.*s GAME_DIRECTORY NAME.crs \"Course name\"\n",
                     static_cast<int>(program.size()), program.data());
        return 2;
    }
    const kivo::CourseAddition addition{argv[1], argv[2], argv[3]};
    if (::chdir(addition.directory.c_str()) != 0) {
        return Refused(program, "cannot enter the game directory " + addition.directory + ": " +
                                    std::strerror(errno));
    }
    try {
        kivo::AddCourse(addition);
    } catch (const std::exception& refusal) {
        return Refused(program, refusal.what());
    }
    std::printf("Added \"%s\" (%s) to %s/%.*s\n", addition.courseName.c_str(),
                addition.fileName.c_str(), addition.directory.c_str(),
                static_cast<int>(kivo::kCourseIndexFileName.size()),
                kivo::kCourseIndexFileName.data());
    return 0;
}
