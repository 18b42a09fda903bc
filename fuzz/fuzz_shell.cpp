// The inputs of the two shell lines: whatever is accepted holds only bytes
// of its allowed set, and the line built is exactly the expected one.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "utils_cmdline.h"

namespace
{

// Written apart from the code's own check, so as not to share its faults:
// split at every dot, then judge each field on its own.
bool is_dotted_ipv4(const std::string &s)
{
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t dot = s.find('.', start);
        fields.push_back(s.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (fields.size() != 4)
        return false;
    for (const std::string &field : fields)
        if (field.empty() || field.size() > 3 ||
            field.find_first_not_of("0123456789") != std::string::npos || atoi(field.c_str()) > 255)
            return false;
    return true;
}

bool is_ifname(const std::string &s)
{
    // A leading "-" would be read as an option of the bridge tool.
    if (s.empty() || s.size() > 15 || s[0] == '-')
        return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool is_mac(const std::string &s)
{
    if (s.size() != 17)
        return false;
    for (size_t i = 0; i < 17; i++)
        if (i % 3 == 2 ? s[i] != ':' : !isxdigit((unsigned char)s[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two NUL-terminated texts: the first is tried as an address and as a
    // bridge, the second as a hardware address.
    std::string input((const char *)data, size);
    size_t nul = input.find('\0');
    std::string first = input.substr(0, nul);
    std::string second = nul == std::string::npos ? "" : input.substr(nul + 1);
    second = second.substr(0, second.find('\0'));

    char cmd[100];
    memset(cmd, 0, sizeof cmd);
    bool accepted = utils_arp_cmdline(first.c_str(), cmd, sizeof cmd) == 0;
    FUZZ_CHECK(accepted == is_dotted_ipv4(first));
    if (accepted) {
        FUZZ_CHECK(first.find_first_not_of("0123456789.") == std::string::npos);
        std::string pattern;
        for (char c : first)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        FUZZ_CHECK(cmd == "cat /proc/net/arp | grep '^" + pattern + " ' | awk '{print $4}'");
    }

    memset(cmd, 0, sizeof cmd);
    accepted = utils_fdb_cmdline(first.c_str(), second.c_str(), cmd, sizeof cmd) == 0;
    FUZZ_CHECK(accepted == (is_ifname(first) && is_mac(second)));
    if (accepted) {
        FUZZ_CHECK(first.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789._-") == std::string::npos);
        FUZZ_CHECK(second.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos);
        FUZZ_CHECK(cmd ==
                   "brctl showmacs " + first + " | grep -i '" + second + "' | awk '{print $2}'");
    }
    return 0;
}
