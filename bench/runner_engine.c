/* The engine of the runner benchmarks. "json": prints a small search answer. "flood BYTES LINE": prints BYTES
 * bytes, a line feed ending every LINE bytes (0: one line). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes the whole buffer to standard output, looping because write may take only part; a failed
   or zero-byte write ends the process with status 1. */
static void write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n <= 0) exit(1);
        data += n;
        size -= (size_t)n;
    }
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "json") == 0) {
        static const char answer[] =
            "{\"query\":\"report\",\"mode\":\"keyword\",\"elapsed_ms\":3,\"total_results\":1,\"results\":[{\"path\":"
            "\"/home/user/report.pdf\",\"filename\":\"report.pdf\",\"score\":0.92,\"match_type\":\"filename\","
            "\"size_bytes\":48213,\"modified\":\"2024-05-01T10:00:00Z\",\"file_type\":\"pdf\",\"content_snippet\":"
            "null,\"is_dir\":false,\"interactions\":0}]}\n";
        /* The size minus one leaves out the string's terminating null, so the output ends with its
           line feed. */
        write_all(answer, sizeof answer - 1);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "flood") == 0) {
        static char block[65536];
        long long total = atoll(argv[2]), line = atoll(argv[3]);
        memset(block, 'a', sizeof block);
        long long step = sizeof block;
        if (line > 0) {
            step = (step / line) * line;
            for (long long i = line - 1; i < step; i += line) block[i] = '\n';
        }
        while (total > 0) {
            long long n = total < step ? total : step;
            write_all(block, (size_t)n);
            total -= n;
        }
        return 0;
    }
    /* Any other arguments give exit status 2 and no output. */
    return 2;
}
