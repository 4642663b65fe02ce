// testdriver: runs beside the program under test inside Wine and lets a
// script drive its windows through a line protocol on stdin/stdout.
//
// Each request is one line: a command word followed by arguments, separated
// by blanks.  An argument is a bare word or a JSON string literal ("..." with
// JSON escapes); named arguments are written key=value, where the value is
// again a bare word or a JSON string.  Each request gets exactly one reply
// line, a JSON object with "ok": true and the results, or "ok": false and an
// "error" text.  Window handles travel as plain integers.
//
// Every request has a limit, timeout=MS (kDefaultLimitMs when absent): the
// longest it waits for the program, whether for the answer to a message, a
// window to appear or go, or a killed program to end.  A program that is
// merely slow gets the whole limit: a machine under load can leave it
// unscheduled for many seconds.  What could not be read or done by then is
// an error that says so, never an empty value.
//
// Texts are exchanged as Unicode: the driver reads and writes window texts
// with the W messages and lets Windows convert to and from the target
// window's ANSI code page.
//
// Started programs are put into a job object that kills them when the driver
// ends, so that a script that dies leaves nothing running.

#include <windows.h>

#include "fontprobe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- JSON output -------------------------------------------------------------

std::string JsonString(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"': out += "\\\""; break;
        case L'\\': out += "\\\\"; break;
        case L'\n': out += "\\n"; break;
        case L'\r': out += "\\r"; break;
        case L'\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            }
        }
    }
    return out + "\"";
}

std::string JsonString(const std::string& ascii) {
    return JsonString(std::wstring(ascii.begin(), ascii.end()));
}

// Builds one JSON object; values are added already encoded.
class Json {
public:
    Json& Raw(const char* key, const std::string& encoded) {
        body_ += body_.empty() ? "" : ",";
        body_ += JsonString(std::string(key)) + ":" + encoded;
        return *this;
    }
    Json& Str(const char* key, const std::wstring& value) { return Raw(key, JsonString(value)); }
    Json& Str(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
    Json& Int(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    Json& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
    Json& Null(const char* key) { return Raw(key, "null"); }
    std::string Text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// Handles are 32-bit values shared between processes; they go out as numbers.
long long HandleNumber(HWND window) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(window));
}

// ---- request parsing ---------------------------------------------------------

struct Request {
    std::string command;
    std::vector<std::wstring> positional;
    std::map<std::string, std::wstring> named;
};

// Reads a JSON string literal starting at line[pos] == '"'.
bool ParseJsonString(const std::string& line, size_t& pos, std::wstring& out) {
    ++pos;
    std::string utf8;
    while (pos < line.size() && line[pos] != '"') {
        char c = line[pos++];
        if (c != '\\') {
            utf8 += c;
            continue;
        }
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
        case 'n': utf8 += '\n'; break;
        case 'r': utf8 += '\r'; break;
        case 't': utf8 += '\t'; break;
        case 'b': utf8 += '\b'; break;
        case 'f': utf8 += '\f'; break;
        case 'u': {
            if (pos + 4 > line.size()) return false;
            unsigned code = std::strtoul(line.substr(pos, 4).c_str(), nullptr, 16);
            pos += 4;
            // Keep \u escapes apart from the UTF-8 bytes until conversion:
            // encode the UTF-16 unit as UTF-8 of the code unit itself
            // (surrogates are passed through one by one).
            if (code < 0x80) {
                utf8 += static_cast<char>(code);
            } else if (code < 0x800) {
                utf8 += static_cast<char>(0xC0 | (code >> 6));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (code >> 12));
                utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
        }
        default: utf8 += e;
        }
    }
    if (pos >= line.size()) return false;
    ++pos;  // closing quote
    out.clear();
    if (!utf8.empty()) {
        int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        out.resize(length);
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    }
    return true;
}

bool ParseValue(const std::string& line, size_t& pos, std::wstring& out) {
    if (line[pos] == '"') return ParseJsonString(line, pos, out);
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    std::string word = line.substr(pos, end - pos);
    out.assign(word.begin(), word.end());
    pos = end;
    return true;
}

bool ParseRequest(const std::string& line, Request& request, std::string& error) {
    size_t pos = 0;
    auto skipBlanks = [&] { while (pos < line.size() && line[pos] == ' ') ++pos; };
    skipBlanks();
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    request.command = line.substr(pos, end - pos);
    pos = end;
    for (skipBlanks(); pos < line.size(); skipBlanks()) {
        std::wstring value;
        if (line[pos] != '"') {
            size_t equals = line.find('=', pos);
            size_t blank = line.find(' ', pos);
            if (equals != std::string::npos && (blank == std::string::npos || equals < blank)) {
                std::string key = line.substr(pos, equals - pos);
                pos = equals + 1;
                if (pos >= line.size() || !ParseValue(line, pos, value)) {
                    error = "bad value for " + key;
                    return false;
                }
                request.named[key] = value;
                continue;
            }
        }
        if (!ParseValue(line, pos, value)) {
            error = "unterminated string";
            return false;
        }
        request.positional.push_back(value);
    }
    return true;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Numbers may be written in decimal or with 0x.
bool ToNumber(const std::wstring& text, long long& value) {
    std::string s = Narrow(text);
    if (s.empty()) return false;
    char* end = nullptr;
    value = std::strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(length, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], length, nullptr, nullptr);
    return out;
}

// A failed request unwinds to the reply as this error.  gone: the window
// that the request talked to was destroyed meanwhile, which a search over
// windows takes as "not there" rather than as an error.
struct Failure {
    std::string message;
    bool gone = false;
};

// The harness sends every request its limit, scaled for the machine; this
// default, the harness's own, serves requests typed by hand.
const DWORD kDefaultLimitMs = 120000;

// The time a request may still wait for the program.
class Deadline {
public:
    explicit Deadline(DWORD limitMs) : start_(GetTickCount()), limit_(limitMs) {}
    DWORD Left() const {
        DWORD spent = GetTickCount() - start_;
        return spent >= limit_ ? 0 : limit_ - spent;
    }
    bool Passed() const { return Left() == 0; }
    DWORD LimitMs() const { return limit_; }
    DWORD Spent() const { return GetTickCount() - start_; }
    // "15 s", "22.5 s": the limit as errors quote it.
    std::string LimitText() const {
        char text[32];
        if (limit_ % 1000 == 0)
            std::snprintf(text, sizeof text, "%lu s", static_cast<unsigned long>(limit_ / 1000));
        else
            std::snprintf(text, sizeof text, "%.1f s", limit_ / 1000.0);
        return text;
    }

private:
    DWORD start_;
    DWORD limit_;
};

class Args {
public:
    explicit Args(const Request& request)
        : request_(request), deadline_(static_cast<DWORD>(NamedNumber("timeout", kDefaultLimitMs))) {}

    // Started when the request was read.
    const Deadline& Limit() const { return deadline_; }

    std::wstring Text(size_t index) const {
        if (index >= request_.positional.size()) throw Failure{request_.command + ": missing argument " + std::to_string(index + 1)};
        return request_.positional[index];
    }
    long long Number(size_t index) const {
        long long value;
        if (!ToNumber(Text(index), value)) throw Failure{request_.command + ": argument " + std::to_string(index + 1) + " is not a number"};
        return value;
    }
    bool Has(const char* key) const { return request_.named.count(key) != 0; }
    std::wstring Named(const char* key, const std::wstring& fallback) const {
        auto found = request_.named.find(key);
        return found == request_.named.end() ? fallback : found->second;
    }
    long long NamedNumber(const char* key, long long fallback) const {
        if (!Has(key)) return fallback;
        long long value;
        if (!ToNumber(Named(key, L""), value)) throw Failure{std::string(key) + " is not a number"};
        return value;
    }

private:
    const Request& request_;
    Deadline deadline_;
};

// ---- processes ---------------------------------------------------------------

struct Started {
    DWORD id;
    HANDLE handle;
};

HANDLE g_job;
std::vector<Started> g_started;

Started& CurrentProcess(const Args& args) {
    if (g_started.empty()) throw Failure{"no process started"};
    if (!args.Has("pid")) return g_started.back();
    DWORD id = static_cast<DWORD>(args.NamedNumber("pid", 0));
    for (Started& process : g_started)
        if (process.id == id) return process;
    throw Failure{"unknown pid " + std::to_string(id)};
}

// ---- windows -----------------------------------------------------------------

const DWORD kPollMs = 10;

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {0};
    GetClassNameW(window, name, 256);
    return name;
}

// "window 0x1a2b", or for a child "window 0x1a2b (control 100)": how errors
// name the window they are about.
std::string WindowName(HWND window) {
    char text[64];
    std::snprintf(text, sizeof text, "window 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    std::string name = text;
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) name += " (control " + std::to_string(GetDlgCtrlID(window)) + ")";
    return name;
}

// Sends one message and waits for the answer as long as the request may.
// doing says what the message is for ("read the text of"), for the error.
//
// SMTO_NORMAL, not SMTO_BLOCK: while it waits the driver still handles
// messages sent to its own thread, so a program that sends something back
// while answering cannot lock both up.  Not SMTO_ABORTIFHUNG: it gives up at
// once on a thread that has not looked at its queue for 5 s, which is just
// what a program that a loaded machine has not scheduled looks like.
DWORD_PTR Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const Deadline& deadline, const char* doing) {
    std::string name = WindowName(window);
    DWORD_PTR result = 0;
    DWORD left = deadline.Left();
    if (left && SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, left, &result)) return result;
    DWORD error = left ? GetLastError() : ERROR_TIMEOUT;
    if (!IsWindow(window)) throw Failure{std::string("could not ") + doing + " " + name + ": the window is gone", true};
    if (error == ERROR_TIMEOUT)
        throw Failure{std::string("could not ") + doing + " " + name + ": no answer within " + deadline.LimitText()};
    throw Failure{std::string("could not ") + doing + " " + name + ": error " + std::to_string(error)};
}

// Posting does not wait for the program, but the window must be there.
void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::string name = WindowName(window);
    if (PostMessageW(window, message, wParam, lParam)) return;
    DWORD error = GetLastError();
    char doing[48];
    std::snprintf(doing, sizeof doing, "could not post message 0x%x to ", message);
    throw Failure{doing + name + (IsWindow(window) ? ": error " + std::to_string(error) : std::string(": the window is gone"))};
}

// WM_GETTEXT through SendMessage works across processes, GetWindowText does
// not read another process's controls.
std::wstring TextOf(HWND window, const Deadline& deadline) {
    const char* doing = "read the text of";
    DWORD_PTR length = Send(window, WM_GETTEXTLENGTH, 0, 0, deadline, doing);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = Send(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), deadline, doing);
    text.resize(copied);
    return text;
}

struct TopLevelSearch {
    DWORD process;  // 0 = any process but ours
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TopLevelSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    bool wanted = search->process ? owner == search->process : owner != GetCurrentProcessId();
    if (wanted && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleTopLevel(DWORD process) {
    TopLevelSearch search{process, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string RectJson(HWND window) {
    RECT r = {0, 0, 0, 0};
    if (!GetWindowRect(window, &r)) throw Failure{"could not read the place of " + WindowName(window) + ": the window is gone", true};
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// A message box's parts: its text is the Static 0xFFFF, its icon the Static 1088.
const int kBoxTextId = 0xFFFF;
const int kBoxIconId = 1088;

struct ButtonName {
    int id;
    const char* name;
};
const ButtonName kButtons[] = {
    {IDOK, "IDOK"},         {IDCANCEL, "IDCANCEL"}, {IDABORT, "IDABORT"}, {IDRETRY, "IDRETRY"},
    {IDIGNORE, "IDIGNORE"}, {IDYES, "IDYES"},       {IDNO, "IDNO"},
};

// Names a message box's icon.  Icon handles differ between processes, and
// under Wine another process's icon cannot be read either, so the driver
// compares what the icon control shows on the screen with each system icon
// drawn on the same background, and takes the closest.
struct SystemIcon {
    WORD resource;  // IDI_HAND .. IDI_ASTERISK
    const char* name;
};
const SystemIcon kIcons[] = {
    {32513, "hand"}, {32514, "question"}, {32515, "exclamation"}, {32516, "asterisk"},
};

// The 32-bit pixels of a width x height bitmap selected into dc.
std::vector<DWORD> Pixels(HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFO header = {};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
    if (!GetDIBits(dc, bitmap, 0, height, pixels.data(), &header, DIB_RGB_COLORS)) pixels.clear();
    return pixels;
}

unsigned long long Distance(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    unsigned long long sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            sum += std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF));
    return sum;
}

// Compares the icon control's pixels on the screen with each system icon;
// empty when none matches (yet).
std::string MatchIconOnScreen(HWND iconControl) {
    int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
    RECT r;
    GetWindowRect(iconControl, &r);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    std::vector<DWORD> shown = Pixels(memory, bitmap, width, height);
    // The icon's corners are transparent: they show the background.
    COLORREF background = GetPixel(memory, 0, 0);
    std::string best;
    unsigned long long bestDistance = ~0ULL;
    if (!shown.empty()) {
        HBRUSH brush = CreateSolidBrush(background);
        RECT all = {0, 0, width, height};
        for (const SystemIcon& candidate : kIcons) {
            FillRect(memory, &all, brush);
            DrawIconEx(memory, 0, 0, LoadIconW(nullptr, MAKEINTRESOURCEW(candidate.resource)), width, height, 0, nullptr, DI_NORMAL);
            unsigned long long distance = Distance(shown, Pixels(memory, bitmap, width, height));
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate.name;
            }
        }
        DeleteObject(brush);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // The same icon drawn by the same code matches exactly (question and
    // asterisk, the closest pair, differ by about 16000); allow a third of a
    // level per pixel for rounding in the blend.
    return bestDistance <= static_cast<unsigned long long>(width) * height ? best : std::string();
}

// The icon's name: "none" or a system icon's.  A box that has just appeared
// may not be painted yet, and under an emulated CPU on a loaded machine
// painting can take seconds, so the screen is looked at until the request's
// limit; an icon that shows none of them by then, one of the program's own
// or one not painted in time, cannot be named and fails the read.
std::string IconName(HWND iconControl, const Deadline& deadline) {
    const char* doing = "read the icon of";
    HICON icon = reinterpret_cast<HICON>(Send(iconControl, STM_GETICON, 0, 0, deadline, doing));
    if (!icon) return "\"none\"";
    for (const SystemIcon& candidate : kIcons)
        if (LoadIconW(nullptr, MAKEINTRESOURCEW(candidate.resource)) == icon) return JsonString(std::string(candidate.name));
    Failure notShown{std::string("could not ") + doing + " " + WindowName(iconControl) +
                     ": no system icon on the screen within " + deadline.LimitText()};
    for (;;) {
        // What RedrawWindow(RDW_UPDATENOW) would do, but within the request's
        // limit: RedrawWindow sends WM_PAINT and waits for as long as it takes.
        // The limit may end while the program paints or while the screen is
        // looked at: either way the icon was not shown in time.
        try {
            Send(iconControl, WM_PAINT, 0, 0, deadline, doing);
        } catch (const Failure& failure) {
            if (failure.gone || !deadline.Passed()) throw;
            throw notShown;
        }
        std::string name = MatchIconOnScreen(iconControl);
        if (!name.empty()) return JsonString(name);
        Sleep(kPollMs * 5);
        if (deadline.Passed()) throw notShown;
    }
}

// Fonts are read inside the window's process by the hook in fontprobe.dll,
// installed on the window's thread for the length of one request.
class FontProbe {
public:
    FontProbe() {
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        while (length && path[length - 1] != '\\') --length;
        lstrcpyA(path + length, "fontprobe.dll");
        module_ = LoadLibraryA(path);
        hook_ = module_ ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(module_, "FontProbeHook"))) : nullptr;
        question_ = RegisterWindowMessageA(kFontQuestion);
        char name[64];
        FontAnswerMappingName(GetCurrentProcessId(), name);
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FontAnswer), name);
        answer_ = mapping_ ? static_cast<FontAnswer*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(FontAnswer))) : nullptr;
        if (!answer_) setupError_ = GetLastError();
    }
    ~FontProbe() {
        for (auto& installed : hooks_) UnhookWindowsHookEx(installed.second);
        if (answer_) UnmapViewOfFile(answer_);
        if (mapping_) CloseHandle(mapping_);
        if (module_) FreeLibrary(module_);
    }

    std::string Describe(HWND window, const Deadline& deadline) {
        const char* doing = "read the font of";
        std::string cannot = std::string("could not ") + doing + " " + WindowName(window) + ": ";
        if (!hook_) throw Failure{cannot + "fontprobe.dll did not load"};
        if (!answer_) throw Failure{cannot + "no memory shared with the hook, error " + std::to_string(setupError_)};
        DWORD thread = GetWindowThreadProcessId(window, nullptr);
        if (!hooks_.count(thread)) hooks_[thread] = SetWindowsHookExA(WH_CALLWNDPROC, hook_, module_, thread);
        if (!hooks_[thread]) {
            hooks_.erase(thread);
            throw Failure{cannot + "the hook was refused, error " + std::to_string(GetLastError())};
        }
        ZeroMemory(answer_, sizeof *answer_);
        Send(window, question_, GetCurrentProcessId(), 0, deadline, doing);
        if (!answer_->valid)
            throw Failure{cannot + (answer_->hasFont ? "its font handle names no font" : "the hook did not run")};
        if (!answer_->hasFont) return Json().Bool("system", true).Text();
        const LOGFONTA& font = answer_->font;
        int length = MultiByteToWideChar(CP_ACP, 0, font.lfFaceName, -1, nullptr, 0);
        std::wstring face(length > 0 ? length - 1 : 0, L'\0');
        if (length > 1) MultiByteToWideChar(CP_ACP, 0, font.lfFaceName, -1, &face[0], length);
        return Json()
            .Bool("system", false)
            .Str("name", face)
            .Int("height", font.lfHeight)
            .Int("weight", font.lfWeight)
            .Int("charset", font.lfCharSet)
            .Text();
    }

private:
    HMODULE module_ = nullptr;
    HOOKPROC hook_ = nullptr;
    UINT question_ = 0;
    HANDLE mapping_ = nullptr;
    FontAnswer* answer_ = nullptr;
    DWORD setupError_ = 0;
    std::map<DWORD, HHOOK> hooks_;
};

// The window's reads that ask the server rather than the program give an
// empty answer when it has gone; the check at the end of a description
// turns that into an error.
void StillThere(HWND window, const std::string& name) {
    if (!IsWindow(window)) throw Failure{"could not describe " + name + ": the window is gone", true};
}

// A control's font and a box's icon are each read with a message of their
// own, and before the texts: only the first message of a request can find a
// program that has not looked at its messages for seconds (answering one
// ends that), and the driver's self-test stops the program before the
// request comes, to see that each of these reads waits for it.
std::string DescribeControl(HWND control, FontProbe& fonts, const Deadline& deadline) {
    std::string name = WindowName(control);
    std::string font = fonts.Describe(control, deadline);
    std::string description = Json()
        .Int("hwnd", HandleNumber(control))
        .Int("id", GetDlgCtrlID(control))
        .Int("parent", HandleNumber(GetParent(control)))
        .Str("class", ClassOf(control))
        .Str("text", TextOf(control, deadline))
        .Bool("visible", IsWindowVisible(control))
        .Bool("enabled", IsWindowEnabled(control))
        .Int("style", static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)))
        .Int("exstyle", static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE)))
        .Raw("rect", RectJson(control))
        .Raw("font", font)
        .Text();
    StillThere(control, name);
    return description;
}

std::string DescribeWindow(HWND window, const Deadline& deadline) {
    std::string name = WindowName(window);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The icon first: see DescribeControl.
    HWND text = GetDlgItem(window, kBoxTextId);
    bool isBox = text && ClassOf(window) == L"#32770";
    HWND icon = GetDlgItem(window, kBoxIconId);
    std::string iconName = isBox && icon ? IconName(icon, deadline) : "\"none\"";
    Json json;
    json.Int("hwnd", HandleNumber(window))
        .Int("pid", process)
        .Str("caption", TextOf(window, deadline))
        .Str("class", ClassOf(window))
        .Int("owner", HandleNumber(GetWindow(window, GW_OWNER)))
        .Bool("visible", IsWindowVisible(window))
        .Bool("enabled", IsWindowEnabled(window))
        .Int("style", static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)))
        .Raw("rect", RectJson(window));
    json.Bool("is_box", isBox);
    if (isBox) {
        json.Str("text", TextOf(text, deadline));
        std::vector<std::string> buttons;
        for (HWND child : Children(window)) {
            int id = GetDlgCtrlID(child);
            for (const ButtonName& button : kButtons)
                if (button.id == id && GetParent(child) == window)
                    buttons.push_back(Json().Int("id", id).Str("name", std::string(button.name)).Str("text", TextOf(child, deadline)).Text());
        }
        json.Raw("buttons", JsonArray(buttons));
        json.Raw("icon", iconName);
    }
    StillThere(window, name);
    return json.Text();
}

HWND ToWindow(long long number) {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
    if (!IsWindow(window)) throw Failure{"no such " + WindowName(window) + " (or it is gone)"};
    return window;
}

// The window that a request names: hwnd, or its child with id=N.
HWND Target(const Args& args, size_t index) {
    HWND window = ToWindow(args.Number(index));
    if (!args.Has("id")) return window;
    long long id = args.NamedNumber("id", 0);
    HWND child = GetDlgItem(window, static_cast<int>(id));
    if (!child) throw Failure{"no control with id " + std::to_string(id)};
    return child;
}

std::vector<HWND> ParseHandleList(const std::wstring& text) {
    std::vector<HWND> handles;
    std::string list = Narrow(text);
    size_t pos = 0;
    while (pos < list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(pos, comma - pos);
        if (!item.empty()) handles.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(item.c_str(), nullptr, 0))));
        pos = comma + 1;
    }
    return handles;
}

// ---- commands ----------------------------------------------------------------

// start EXE CMDLINE [CWD] -> pid.  CMDLINE is the whole command line, program
// name included; an empty CWD keeps the driver's folder.
std::string CmdStart(const Args& args) {
    std::string exe = ToAnsi(args.Text(0));
    std::string commandLine = ToAnsi(args.Text(1));
    std::string folder = ToAnsi(args.Named("cwd", L""));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        throw Failure{"CreateProcess failed: error " + std::to_string(GetLastError())};
    if (g_job) AssignProcessToJobObject(g_job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    g_started.push_back({info.dwProcessId, info.hProcess});
    return Json().Int("pid", info.dwProcessId).Text();
}

// wait_window [class=C] [caption=T] [exclude=H,H] [pid=P|pid=any]: the first
// visible top-level window of the process that matches.  The limit covers
// both the wait and reading the window.
std::string CmdWaitWindow(const Args& args) {
    const Deadline& deadline = args.Limit();
    std::wstring wantedClass = args.Named("class", L"#32770");
    bool anyClass = wantedClass == L"*";
    bool anyProcess = args.Named("pid", L"") == L"any";
    DWORD process = anyProcess ? 0 : CurrentProcess(args).id;
    std::vector<HWND> exclude = ParseHandleList(args.Named("exclude", L""));
    for (;;) {
        for (HWND window : VisibleTopLevel(process)) {
            bool excluded = false;
            for (HWND skip : exclude) excluded = excluded || skip == window;
            if (excluded) continue;
            if (!anyClass && ClassOf(window) != wantedClass) continue;
            // A window that goes while it is read was never there; one that
            // is there but does not answer is waited for.
            try {
                if (args.Has("caption") && TextOf(window, deadline) != args.Named("caption", L"")) continue;
                return Json().Raw("window", DescribeWindow(window, deadline)).Int("ms", deadline.Spent()).Text();
            } catch (const Failure& failure) {
                if (!failure.gone) throw;
            }
        }
        if (deadline.Passed()) throw Failure{"timeout waiting for a window (" + deadline.LimitText() + ")"};
        Sleep(kPollMs);
    }
}

// windows [pid=P|pid=any]: every visible top-level window.
std::string CmdWindows(const Args& args) {
    bool anyProcess = args.Named("pid", L"") == L"any";
    std::vector<std::string> items;
    for (HWND window : VisibleTopLevel(anyProcess ? 0 : CurrentProcess(args).id)) {
        try {
            items.push_back(DescribeWindow(window, args.Limit()));
        } catch (const Failure& failure) {
            if (!failure.gone) throw;
        }
    }
    return Json().Raw("windows", JsonArray(items)).Text();
}

std::string CmdDescribe(const Args& args) {
    return Json().Raw("window", DescribeWindow(ToWindow(args.Number(0)), args.Limit())).Text();
}

// controls HWND: the window's descendants in Z order; those destroyed
// meanwhile are left out.
std::string CmdControls(const Args& args) {
    HWND window = ToWindow(args.Number(0));
    std::vector<std::string> items;
    FontProbe fonts;
    for (HWND child : Children(window)) {
        try {
            items.push_back(DescribeControl(child, fonts, args.Limit()));
        } catch (const Failure& failure) {
            if (!failure.gone || !IsWindow(window)) throw;
        }
    }
    return Json().Raw("controls", JsonArray(items)).Text();
}

std::string CmdControl(const Args& args) {
    FontProbe fonts;
    return Json().Raw("control", DescribeControl(Target(args, 0), fonts, args.Limit())).Text();
}

// press HWND ID: what a click on button ID sends to its dialog.
std::string CmdPress(const Args& args) {
    HWND window = ToWindow(args.Number(0));
    int id = static_cast<int>(args.Number(1));
    HWND button = GetDlgItem(window, id);
    Post(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return Json().Text();
}

std::string CmdClick(const Args& args) {
    Post(Target(args, 0), BM_CLICK, 0, 0);
    return Json().Text();
}

std::string CmdSetText(const Args& args) {
    std::wstring text = args.Text(1);
    DWORD_PTR result = Send(Target(args, 0), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), args.Limit(), "set the text of");
    return Json().Int("result", result).Text();
}

std::string CmdGetText(const Args& args) { return Json().Str("text", TextOf(Target(args, 0), args.Limit())).Text(); }

std::string CmdSetCheck(const Args& args) {
    Send(Target(args, 0), BM_SETCHECK, static_cast<WPARAM>(args.Number(1)), 0, args.Limit(), "set the check of");
    return Json().Text();
}

std::string CmdGetCheck(const Args& args) {
    DWORD_PTR check = Send(Target(args, 0), BM_GETCHECK, 0, 0, args.Limit(), "read the check of");
    return Json().Int("check", check).Text();
}

// post HWND MSG WPARAM LPARAM [id=N]
std::string CmdPost(const Args& args) {
    Post(Target(args, 0), static_cast<UINT>(args.Number(1)), static_cast<WPARAM>(args.Number(2)), static_cast<LPARAM>(args.Number(3)));
    return Json().Text();
}

// send HWND MSG WPARAM LPARAM [id=N] -> result.  Only for messages whose
// parameters are numbers.
std::string CmdSend(const Args& args) {
    UINT message = static_cast<UINT>(args.Number(1));
    char doing[48];
    std::snprintf(doing, sizeof doing, "send message 0x%x to", message);
    DWORD_PTR result = Send(Target(args, 0), message, static_cast<WPARAM>(args.Number(2)), static_cast<LPARAM>(args.Number(3)),
                            args.Limit(), doing);
    return Json().Int("result", static_cast<long long>(static_cast<LONG_PTR>(result))).Text();
}

std::string CmdRect(const Args& args) {
    HWND window = Target(args, 0);
    RECT client = {0, 0, 0, 0};
    std::string rect = RectJson(window);
    if (!GetClientRect(window, &client)) throw Failure{"could not read the place of " + WindowName(window) + ": the window is gone"};
    return Json()
        .Raw("rect", rect)
        .Raw("client", "[" + std::to_string(client.right) + "," + std::to_string(client.bottom) + "]")
        .Text();
}

std::string CmdClose(const Args& args) {
    Post(ToWindow(args.Number(0)), WM_CLOSE, 0, 0);
    return Json().Text();
}

// suspend HWND, resume HWND: stop and restart the thread that reads the
// window's messages, so that a test can post messages and let a program's
// timers come due while the program does nothing, and have it meet them
// in the order the system gives them, however fast the machine.
std::string SuspendOrResume(const Args& args, bool suspend) {
    HWND window = ToWindow(args.Number(0));
    DWORD id = GetWindowThreadProcessId(window, nullptr);
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
    if (!thread) throw Failure{"cannot open the thread of " + WindowName(window) + ": error " +
                               std::to_string(GetLastError())};
    DWORD previous = suspend ? SuspendThread(thread) : ResumeThread(thread);
    DWORD error = GetLastError();
    CloseHandle(thread);
    if (previous == static_cast<DWORD>(-1))
        throw Failure{std::string("cannot ") + (suspend ? "suspend" : "resume") + " the thread of " +
                      WindowName(window) + ": error " + std::to_string(error)};
    return Json().Int("previous", previous).Text();
}

std::string CmdSuspend(const Args& args) { return SuspendOrResume(args, true); }
std::string CmdResume(const Args& args) { return SuspendOrResume(args, false); }

// wait_gone HWND: until the window is destroyed or hidden.
std::string CmdWaitGone(const Args& args) {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(args.Number(0)));
    const Deadline& deadline = args.Limit();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (deadline.Passed()) throw Failure{"timeout waiting for the window to go (" + deadline.LimitText() + ")"};
        Sleep(kPollMs);
    }
    return Json().Int("ms", deadline.Spent()).Text();
}

// Ends a started program and waits until it has; false if it outlived the
// deadline.
bool Kill(const Started& process, const Deadline& deadline) {
    TerminateProcess(process.handle, 0xDEAD);
    return WaitForSingleObject(process.handle, deadline.Left()) == WAIT_OBJECT_0;
}

std::string Outlived(const Started& process, const Deadline& deadline) {
    return "process " + std::to_string(process.id) + " was killed but had not ended after " + deadline.LimitText();
}

// wait_exit RUN [pid=P]: the exit code, or after RUN ms the process is killed
// and reported as such.  The limit is for the end of a killed process.
std::string CmdWaitExit(const Args& args) {
    Started& process = CurrentProcess(args);
    DWORD run = static_cast<DWORD>(args.Number(0));
    DWORD start = GetTickCount();
    bool exited = WaitForSingleObject(process.handle, run) == WAIT_OBJECT_0;
    if (!exited) {
        Deadline deadline(args.Limit().LimitMs());
        if (!Kill(process, deadline)) throw Failure{Outlived(process, deadline)};
    }
    DWORD code = 0;
    GetExitCodeProcess(process.handle, &code);
    return Json().Bool("exited", exited).Bool("killed", !exited).Int("code", code).Int("ms", GetTickCount() - start).Text();
}

std::string CmdRunning(const Args& args) {
    Started& process = CurrentProcess(args);
    return Json().Bool("running", WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT).Text();
}

std::string CmdKill(const Args& args) {
    Started& process = CurrentProcess(args);
    bool running = WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT;
    if (running && !Kill(process, args.Limit())) throw Failure{Outlived(process, args.Limit())};
    return Json().Bool("was_running", running).Text();
}

std::string CmdInfo(const Args&) {
    return Json()
        .Int("acp", GetACP())
        .Int("oemcp", GetOEMCP())
        .Int("version", GetVersion())
        .Int("pid", GetCurrentProcessId())
        .Int("screen_width", GetSystemMetrics(SM_CXSCREEN))
        .Int("screen_height", GetSystemMetrics(SM_CYSCREEN))
        .Text();
}

// quit: the driver ends after this reply, and the end of its input works the
// same way (with the default limit).  The programs it started go first, so
// that the next test does not find their windows; the limit is for that.
bool g_quit;
DWORD g_quitLimit = kDefaultLimitMs;

std::string CmdQuit(const Args& args) {
    g_quit = true;
    g_quitLimit = args.Limit().LimitMs();
    return Json().Text();
}

void KillAll(const Deadline& deadline) {
    for (Started& process : g_started)
        if (WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT) Kill(process, deadline);
}

typedef std::string (*Handler)(const Args&);
struct Command {
    const char* name;
    Handler handler;
};
const Command kCommands[] = {
    {"start", CmdStart},         {"wait_window", CmdWaitWindow}, {"windows", CmdWindows},   {"describe", CmdDescribe},
    {"controls", CmdControls},   {"control", CmdControl},        {"press", CmdPress},       {"click", CmdClick},
    {"set_text", CmdSetText},    {"get_text", CmdGetText},       {"set_check", CmdSetCheck}, {"get_check", CmdGetCheck},
    {"post", CmdPost},           {"send", CmdSend},              {"rect", CmdRect},         {"close", CmdClose},
    {"wait_gone", CmdWaitGone},  {"wait_exit", CmdWaitExit},     {"running", CmdRunning},   {"kill", CmdKill},
    {"suspend", CmdSuspend},     {"resume", CmdResume},          {"info", CmdInfo},         {"quit", CmdQuit},
};

std::string Handle(const std::string& line) {
    Request request;
    std::string error;
    if (!ParseRequest(line, request, error)) return Json().Bool("ok", false).Str("error", error).Text();
    for (const Command& command : kCommands) {
        if (request.command != command.name) continue;
        try {
            std::string reply = command.handler(Args(request));
            // Prefix "ok" to the handler's object.
            return reply == "{}" ? "{\"ok\":true}" : "{\"ok\":true," + reply.substr(1);
        } catch (const Failure& failure) {
            return Json().Bool("ok", false).Str("error", failure.message).Text();
        }
    }
    return Json().Bool("ok", false).Str("error", "unknown command " + request.command).Text();
}

}  // namespace

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);

    g_job = CreateJobObjectA(nullptr, nullptr);
    if (g_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    std::printf("%s\n", Json().Bool("ok", true).Bool("ready", true).Text().c_str());
    std::fflush(stdout);

    std::string line;
    int c;
    for (;;) {
        line.clear();
        while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::printf("%s\n", Handle(line).c_str());
        std::fflush(stdout);
        if (g_quit) break;
    }
    KillAll(Deadline(g_quitLimit));
    if (g_job) CloseHandle(g_job);
    return 0;
}
