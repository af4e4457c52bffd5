// The argument recorder, a test program that records how it was started:
// its arguments byte for byte, its process ids, its stdin and the file
// descriptors it was handed. The output file comes from the environment,
// so every argument is the caller's. The file appears whole (written
// beside it, then renamed), so a reader never sees half a record.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace argsrecorder {

// The file that the recorder writes; without it the recorder writes nothing.
inline constexpr char kOutputVariable[] = "SIFTERLY_ARGS_OUT";
// Seconds that the recorder sleeps after writing, so that tests can watch it run.
inline constexpr char kSleepVariable[] = "SIFTERLY_ARGS_SLEEP";

struct Record {
    long pid = 0;
    long parentPid = 0;
    long processGroup = 0;
    long session = 0;
    std::string directory;              // the current directory
    std::string stdinTarget;            // what fd 0 is open on
    std::vector<int> otherDescriptors;  // open descriptors above 2
    std::vector<std::string> arguments; // argv[0] included
};

// Format: "pid ppid pgid sid\n", the current directory and "\n", the
// stdin target and "\n", the other descriptors separated by blanks and
// "\n", then each argument ended by NUL.
inline std::string format(const Record& record) {
    std::ostringstream out;
    out << record.pid << ' ' << record.parentPid << ' ' << record.processGroup << ' ' << record.session << '\n'
        << record.directory << '\n' << record.stdinTarget << '\n';
    for (const int fd : record.otherDescriptors)
        out << fd << ' ';
    out << '\n';
    for (const std::string& argument : record.arguments)
        out << argument << '\0';
    return out.str();
}

inline std::optional<Record> read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    Record record;
    std::string descriptors;
    file >> record.pid >> record.parentPid >> record.processGroup >> record.session;
    file.ignore(1);
    std::getline(file, record.directory);
    std::getline(file, record.stdinTarget);
    std::getline(file, descriptors);
    std::istringstream descriptorList(descriptors);
    for (int fd; descriptorList >> fd;)
        record.otherDescriptors.push_back(fd);
    for (std::string argument; std::getline(file, argument, '\0');)
        record.arguments.push_back(argument);
    if (!file.eof())
        return std::nullopt;
    return record;
}

} // namespace argsrecorder
