/* The console program the console-output tests pack. On standard output, as
 * UTF-8, one line each:
 *   cwd=<working directory>
 *   arg=<argument>                     (each argument after the program's name)
 *   stdin=<first line of standard input, without its line end>
 * and "console program error line" on standard error; exits with 3.
 * With QSFX_TEST_ENV=1 it first prints path=<QUILLON_SFX_PATH> and
 * dir=<QUILLON_SFX_DIR>; with QSFX_TEST_WAIT=<ms> it prints "ready" and
 * waits that long before it reads its input (a Ctrl+C ends it meanwhile);
 * with QSFX_TEST_HANDLES=1 it prints handle=<path> for each handle it holds
 * to a file named *.lock, then "handles-scanned". */
#ifndef UNICODE
#define UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static void put(DWORD which, const char *text)
{
    DWORD done = 0;
    WriteFile(GetStdHandle(which), text, (DWORD)strlen(text), &done, NULL);
}

static void putWide(const char *key, const wchar_t *value)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, NULL, 0, NULL, NULL);
    char *text = malloc((size_t)(size > 0 ? size : 1) + strlen(key) + 2);
    strcpy(text, key);
    if (size <= 0 ||
        !WideCharToMultiByte(CP_UTF8, 0, value, -1, text + strlen(key), size, NULL, NULL))
        text[strlen(key)] = '\0';
    strcat(text, "\n");
    put(STD_OUTPUT_HANDLE, text);
    free(text);
}

int wmain(int argc, wchar_t **argv)
{
    wchar_t buffer[32768];
    if (GetEnvironmentVariableW(L"QSFX_TEST_ENV", buffer, 32768)) {
        if (!GetEnvironmentVariableW(L"QUILLON_SFX_PATH", buffer, 32768))
            wcscpy(buffer, L"<unset>");
        putWide("path=", buffer);
        if (!GetEnvironmentVariableW(L"QUILLON_SFX_DIR", buffer, 32768))
            wcscpy(buffer, L"<unset>");
        putWide("dir=", buffer);
    }
    if (GetEnvironmentVariableW(L"QSFX_TEST_HANDLES", buffer, 32768)) {
        for (UINT_PTR value = 4; value < 0x10000; value += 4) {
            const DWORD len = GetFinalPathNameByHandleW((HANDLE)value, buffer, 32768, 0);
            if (len >= 5 && len < 32768 && _wcsicmp(buffer + len - 5, L".lock") == 0)
                putWide("handle=", buffer);
        }
        put(STD_OUTPUT_HANDLE, "handles-scanned\n");
    }
    GetCurrentDirectoryW(32768, buffer);
    putWide("cwd=", buffer);
    for (int i = 1; i < argc; ++i)
        putWide("arg=", argv[i]);
    if (GetEnvironmentVariableW(L"QSFX_TEST_WAIT", buffer, 32768)) {
        put(STD_OUTPUT_HANDLE, "ready\n");
        Sleep((DWORD)_wtoi(buffer));
    }
    char line[1024] = "stdin=";
    size_t used = strlen(line);
    char c;
    DWORD got = 0;
    while (used + 2 < sizeof line && ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) &&
           got == 1 && c != '\n')
        if (c != '\r')
            line[used++] = c;
    line[used++] = '\n';
    line[used] = '\0';
    put(STD_OUTPUT_HANDLE, line);
    put(STD_ERROR_HANDLE, "console program error line\n");
    return 3;
}
