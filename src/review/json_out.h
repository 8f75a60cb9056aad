#pragma once
// A small JSON writer for the review console's answers: compact (no blanks
// between tokens), members in the order written, text as UTF-8 with only what
// JSON requires escaped. Appends to one string, which the caller may reuse.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

class JsonOut {
public:
    JsonOut() = default;
    // Writes into `buffer`, cleared first; take() hands it back.
    explicit JsonOut(std::string&& buffer) : m_out(std::move(buffer)) { m_out.clear(); }

    JsonOut& begin_object();
    JsonOut& end_object();
    JsonOut& begin_array();
    JsonOut& end_array();
    JsonOut& key(std::string_view name);
    JsonOut& string(std::string_view text);
    JsonOut& integer(int64_t value);
    JsonOut& boolean(bool value);
    JsonOut& null();
    // A value already written as JSON.
    JsonOut& raw(std::string_view json);
    JsonOut& string_list(const std::vector<std::string>& texts);
    // A value that `write(std::string&)` appends as JSON itself.
    template <typename Write>
    JsonOut& written_by(Write write) {
        separate();
        write(m_out);
        return *this;
    }

    std::string& buffer() { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();

    std::string m_out;
    bool m_need_comma = false;
};

// A text made of shared parts, kept apart rather than joined: a large answer
// made of cached pieces is sent piece by piece, never copied into one. The
// parts are never changed once added.
class TextPieces {
public:
    void add(std::string text);
    void add(std::shared_ptr<const std::string> part);
    void add(const TextPieces& more);
    bool empty() const { return m_parts.empty(); }
    size_t size() const { return m_size; }
    const std::vector<std::shared_ptr<const std::string>>& parts() const { return m_parts; }
    void append_to(std::string& out) const;
    std::string joined() const;

private:
    std::vector<std::shared_ptr<const std::string>> m_parts;
    size_t m_size = 0;
};

// A JSON string literal of `text` appended to `out`. Bytes that are not UTF-8
// become U+FFFD, so the answer stays valid JSON.
void append_json_string(std::string& out, std::string_view text);

// {"detail": message}: the body of every refusal.
std::string detail_json(std::string_view message);

}  // namespace tallowmere
