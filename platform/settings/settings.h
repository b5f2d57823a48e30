// A settings file for settings that are otherwise read from the
// environment, so that a program started from the desktop menu, which
// cannot be given environment variables, can be set up too.
//
// The files, most important first: $XDG_CONFIG_HOME/PROGRAM/PROGRAM.conf
// (~/.config when XDG_CONFIG_HOME is unset), then PROGRAM/PROGRAM.conf in
// each folder of XDG_CONFIG_DIRS (/etc/xdg when unset). A setting comes from
// the first file that sets it; an environment variable that is set (and
// not empty) overrides them all. Each line is NAME=VALUE (spaces around
// either are dropped; the value is the rest of the line, without quotes),
// a comment starting with #, or blank. Within one file a later line wins.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace settings {

// A setting a program takes: its name, which values it takes, and how
// those are described when a line gives another.
struct Known {
    const char* name;
    bool (*valid)(const std::string& value);
    const char* expected;
};

// The files in the order they count, for PROGRAM.
std::vector<std::string> Files(const std::string& program);

class Values {
public:
    // Reads the files. A line that cannot be used (no "=", a name not
    // known, a value not taken, a file that cannot be read) is said on
    // standard error with its file and line, once per process, and in one
    // desktop notification; it is ignored.
    static Values Load(const std::string& program, const std::vector<Known>& known);

    // The environment's value when set and not empty, else the files';
    // empty when neither sets it.
    std::string get(const std::string& name) const;

private:
    std::map<std::string, std::string> m_values;
};

} // namespace settings
