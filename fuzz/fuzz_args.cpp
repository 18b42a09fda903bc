// Arguments: any vector of words reaches cli_dispatch. Nothing may crash, no
// text may exceed its buffer less one byte, and a failed check sends nothing.
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "cli.h"
#include "cli_args.h"
#include "fuzz_support.h"

namespace
{

const char *const kFixed[] = {
    "SIMULATE_LTE_NW_LOSE", "SIMULATE_LTE_SIM_REMOVAL",
    "GET_CURRENT_BACKHAUL", "GET_LTE_CONFIG",
    "GET_LTE_FW_VER",       "GET_STATS",
    "UPDATE_LED_STATE",     "TERMINATE",
    "GET_INTERNET_HOST",    "RESET_LTE_STATISTIC",
};

bool word_allowed(const std::string &word, const char *const *choices)
{
    if (choices == nullptr)
        return true;
    for (; *choices != nullptr; choices++)
        if (word == *choices)
            return true;
    return false;
}

void check_sent(const std::string &text)
{
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    for (const char *fixed : kFixed)
        if (text == fixed)
            return;
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++) {
        std::string prefix = std::string((*form)->prefix) + " ";
        if (text.compare(0, prefix.size(), prefix) != 0)
            continue;
        FUZZ_CHECK(text.size() <= (*form)->size - 1);
        // The checked words, as sent (a cut text may end inside one).
        size_t pos = prefix.size();
        for (int i = 0; i < (*form)->nargs; i++) {
            size_t end = text.find(' ', pos);
            std::string word = text.substr(pos, end == std::string::npos ? end : end - pos);
            FUZZ_CHECK(word_allowed(word, (*form)->choices[i]));
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
        return;
    }
    FUZZ_CHECK(!"a text of no known form was sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Words are separated by NUL bytes; no input gives no words at all.
    std::vector<std::string> words;
    if (size > 0) {
        words.emplace_back();
        for (size_t i = 0; i < size; i++) {
            if (data[i] == '\0')
                words.emplace_back();
            else
                words.back() += (char)data[i];
        }
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    fuzz_pair pair;
    fuzz_open_pair(&pair);
    fuzz_take_stdout();
    FUZZ_CHECK(send(pair.daemon_sock, "OK", 2, 0) == 2); // the daemon's answer, waiting
    int rc = cli_dispatch(&pair.ch, (int)words.size(), argv.data());
    std::string out = fuzz_take_stdout();
    std::string sent[2];
    int count = fuzz_received(&pair, sent, 2);
    fuzz_close_pair(&pair);

    FUZZ_CHECK(count <= 1);
    if (words.empty()) {
        FUZZ_CHECK(rc == -1 && count == 0 && out.empty());
    } else if (count == 1) {
        check_sent(sent[0]);
        FUZZ_CHECK(rc == 0 && out == "OK");
    } else if (out.compare(0, 17, "Unknown command '") == 0) {
        FUZZ_CHECK(rc == -1 && out == "Unknown command '" + std::string(argv[0]) + "'\n");
    } else {
        // Answered locally: help, or the listing after a failed check.
        FUZZ_CHECK(rc == 0 && out.compare(0, 10, "commands:\n") == 0);
    }
    return 0;
}
