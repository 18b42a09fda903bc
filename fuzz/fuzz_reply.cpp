// Replies: whatever the daemon answers, the client shows it up to its first
// NUL and cut at 1999 bytes, and judges it by its first four bytes.
#include <string.h>
#include <sys/socket.h>

#include "cli.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 70000)
        return 0;
    fuzz_pair pair;
    fuzz_open_pair(&pair);
    fuzz_take_stdout();
    // Queued before the request: the client finds it once it has sent.
    FUZZ_CHECK(send(pair.daemon_sock, data, size, 0) == (ssize_t)size);
    int rc = ctrl_command(&pair.ch, "GET_STATS", reply_buffer, CLI_REPLY_SIZE, print_reply);
    std::string out = fuzz_take_stdout();

    std::string sent[2];
    FUZZ_CHECK(fuzz_received(&pair, sent, 2) == 1 && sent[0] == "GET_STATS");
    size_t kept = size < CLI_REPLY_SIZE ? size : CLI_REPLY_SIZE - 1;
    const char *text = (const char *)data;
    std::string shown(text, strnlen(text, kept));
    FUZZ_CHECK(out == shown);
    bool refused = kept >= 4 && memcmp(data, "FAIL", 4) == 0;
    FUZZ_CHECK(rc == (refused ? -1 : 0));
    fuzz_close_pair(&pair);
    return 0;
}
