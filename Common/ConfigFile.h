// Reader of INI-style configuration files (SQL Server's mssql.conf and the
// recorder's config.ini).
#pragma once

#include <boost/program_options/errors.hpp>

#include <string>
#include <utility>
#include <vector>

// The value of each (key, default) pair, in order: the file's value when it
// gives one, else the default. Inside "[section]" a key is "section.name".
// Keys the caller does not ask for are ignored. A "#" starts a comment only
// at the start of a line or after a blank, so values such as passwords may
// contain "#". A file that cannot be read, a line that is neither a section
// nor "name = value", or an asked key given twice throws
// boost::program_options::error; a file that cannot be read, the subclass
// ConfigFileUnreadable.
std::vector<std::string> ReadFromConfigFile(const std::string& path,
                                            const std::vector<std::pair<std::string, std::string>>& keys);

// The file itself could not be read: Error() is the system's errno.
class ConfigFileUnreadable : public boost::program_options::error {
 public:
  ConfigFileUnreadable(const std::string& what, int error) : boost::program_options::error(what), m_error(error) {}
  int Error() const { return m_error; }

 private:
  int m_error;
};
