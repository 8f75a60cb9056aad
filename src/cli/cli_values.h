#pragma once
// The values of a command line, assigned to a handler's argument record.
#include <map>
#include <optional>
#include <string>

namespace tallowmere {

// The records keep their defaults; a value given on the command line replaces
// the default.
class Values {
public:
    explicit Values(const std::map<std::string, std::string>& values) : m_values(values) {}
    void assign(const std::string& dest, std::string& target) const {
        if (auto it = m_values.find(dest); it != m_values.end()) target = it->second;
    }
    void assign(const std::string& dest, std::optional<std::string>& target) const {
        if (auto it = m_values.find(dest); it != m_values.end()) target = it->second;
    }
    void assign(const std::string& dest, bool& target) const { target = m_values.count(dest) > 0; }
    void assign(const std::string& dest, int& target) const {
        // A whole number: the command line has checked it.
        if (auto it = m_values.find(dest); it != m_values.end()) target = std::stoi(it->second);
    }

private:
    const std::map<std::string, std::string>& m_values;
};

}  // namespace tallowmere
