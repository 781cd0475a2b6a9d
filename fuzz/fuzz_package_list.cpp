// libFuzzer target: sequences of package list operations, checked against the
// list rules after every step.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velquor.h"

namespace
{

pkg_list lists[2];
std::string model[2];

int commas_plus_one(const std::string &s)
{
    if (s.empty())
        return 0;
    int n = 1;
    for (char c : s)
        n += c == ',';
    return n;
}

void model_append(std::string &s, const std::string &item)
{
    if (!s.empty() && s.size() + 1 <= LIST_MAX)
        s += ',';
    s += item.substr(0, LIST_MAX - s.size());
}

void check(int i)
{
    const pkg_list &l = lists[i];
    if (l.text[LIST_MAX] != '\0')
        abort();
    if (std::string(l.text) != model[i])
        abort();
    if (list_count(l) != commas_plus_one(model[i]))
        abort();
    std::string joined;
    list_iter it;
    list_iter_start(it, l);
    for (const char *item = list_iter_next(it); item; item = list_iter_next(it)) {
        if (!*item || strchr(item, ','))
            abort();
        joined += joined.empty() ? "" : ",";
        joined += item;
    }
    std::string expected;
    size_t start = 0;
    while (start <= model[i].size()) {
        size_t comma = model[i].find(',', start);
        std::string piece =
            model[i].substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) {
            expected += expected.empty() ? "" : ",";
            expected += piece;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (joined != expected)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int i = 0; i < 2; i++) {
        list_clear(lists[i]);
        model[i].clear();
    }
    size_t pos = 0;
    while (pos < size) {
        uint8_t op = data[pos++];
        int i = op & 1;
        // An item is the run of bytes up to the next 0xff, repeated as often
        // as the op's high bits say so that the bound is reached quickly.
        size_t end = pos;
        while (end < size && data[end] != 0xff)
            end++;
        std::string item(reinterpret_cast<const char *>(data + pos), end - pos);
        item = item.substr(0, item.find('\0'));
        pos = end < size ? end + 1 : end;
        int repeat = 1 + ((op >> 4) & 15) * 40;

        switch ((op >> 1) & 7) {
            case 0:
                list_clear(lists[i]);
                model[i].clear();
                break;
            case 1:
            case 2:
                for (int r = 0; r < repeat && !item.empty(); r++) {
                    list_append(lists[i], item.c_str());
                    model_append(model[i], item);
                }
                break;
            case 3: {
                // The words the run fills with ("angle", "native") hold no comma.
                std::string word = item.substr(0, 8);
                word.erase(std::remove(word.begin(), word.end(), ','), word.end());
                if (word.empty())
                    word = "angle";
                list_fill(lists[1 - i], word.c_str(), lists[i]);
                std::string m;
                int k = commas_plus_one(model[1 - i]);
                size_t room = LIST_MAX;
                for (int w = 0; w < k; w++) {
                    std::string piece = (w ? "," : "") + word;
                    m += piece.substr(
                        0, room - m.size() < piece.size() ? room - m.size() : piece.size());
                }
                model[i] = m;
                // The values of the ANGLE pair must line up with its
                // packages: a fill never has more items than its source, and
                // as many unless it was cut at the bound.
                int filled = list_count(lists[i]);
                if (filled > list_count(lists[1 - i]) ||
                    (strlen(lists[i].text) < LIST_MAX && filled != list_count(lists[1 - i])))
                    abort();
                break;
            }
            case 4:
                list_copy(lists[i], lists[1 - i]);
                model[i] = model[1 - i];
                break;
            default:
                if (!item.empty()) {
                    list_append(lists[i], lists[1 - i].text);
                    model_append(model[i], model[1 - i]);
                }
                break;
        }
        check(0);
        check(1);
    }
    return 0;
}
