/* Replays a list of file-system probes under the same Wine as the
 * extraction benchmark and times them, so that their share of an
 * extraction's time can be told without tracing the extraction itself.
 *
 * Input, one probe a line: a letter and a path.
 *   F path  FindFirstFileA, then FindClose when it found something
 *   A path  GetFileAttributesExA
 *   O path  CreateFileA(GENERIC_READ, OPEN_EXISTING), then CloseHandle when
 *           it opened something
 * Output, one line per letter: the letter, the number of probes, how many
 * found something, and the seconds they took (QueryPerformanceCounter).
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: probe_replay LIST\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (!list) {
        fprintf(stderr, "probe_replay: cannot read %s\n", argv[1]);
        return 1;
    }
    static const char kinds[] = "FAO";
    long count[3] = {0}, found[3] = {0};
    LONGLONG ticks[3] = {0};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    char line[1024];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = 0;
        const char* kind = strchr(kinds, line[0]);
        if (!line[0] || !kind || line[1] != ' ') continue;
        const char* path = line + 2;
        int k = (int)(kind - kinds), hit = 0;
        QueryPerformanceCounter(&start);
        if (k == 0) {
            WIN32_FIND_DATAA data;
            HANDLE search = FindFirstFileA(path, &data);
            if (search != INVALID_HANDLE_VALUE) {
                FindClose(search);
                hit = 1;
            }
        } else if (k == 1) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            hit = GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0;
        } else {
            HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                hit = 1;
            }
        }
        QueryPerformanceCounter(&end);
        ticks[k] += end.QuadPart - start.QuadPart;
        ++count[k];
        found[k] += hit;
    }
    fclose(list);
    for (int k = 0; k < 3; ++k)
        if (count[k])
            printf("%c %ld %ld %.3f\n", kinds[k], count[k], found[k], (double)ticks[k] / frequency.QuadPart);
    return 0;
}
