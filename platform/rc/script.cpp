// Reads resource scripts: a small lexer, a table of the platform's names
// and a recursive-descent parser, one function per kind of resource.
#include "script.h"

#include <pmwin.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace pmres {
namespace {

// The platform names a script may use. The values come from the API's own
// header, so the script and the program cannot disagree.
#define PMRES_NAME(n) {#n, static_cast<ULONG>(n)}
// The macro turns an identifier into a pair of its spelling and its value. Unary searches the
// table from the top and takes the first match, so a platform name missing here is refused with
// "unknown name", even if the header defines it.
const std::pair<const char*, ULONG> kNames[] = {
    PMRES_NAME(WS_VISIBLE), PMRES_NAME(WS_DISABLED), PMRES_NAME(WS_CLIPCHILDREN), PMRES_NAME(WS_CLIPSIBLINGS),
    PMRES_NAME(WS_PARENTCLIP), PMRES_NAME(WS_SAVEBITS), PMRES_NAME(WS_SYNCPAINT), PMRES_NAME(WS_MINIMIZED),
    PMRES_NAME(WS_MAXIMIZED), PMRES_NAME(WS_ANIMATE), PMRES_NAME(WS_GROUP), PMRES_NAME(WS_TABSTOP),
    PMRES_NAME(WS_MULTISELECT),

    PMRES_NAME(FS_ICON), PMRES_NAME(FS_ACCELTABLE), PMRES_NAME(FS_SHELLPOSITION), PMRES_NAME(FS_TASKLIST),
    PMRES_NAME(FS_NOBYTEALIGN), PMRES_NAME(FS_NOMOVEWITHOWNER), PMRES_NAME(FS_SYSMODAL), PMRES_NAME(FS_DLGBORDER),
    PMRES_NAME(FS_BORDER), PMRES_NAME(FS_SCREENALIGN), PMRES_NAME(FS_MOUSEALIGN), PMRES_NAME(FS_SIZEBORDER),

    PMRES_NAME(FCF_TITLEBAR), PMRES_NAME(FCF_SYSMENU), PMRES_NAME(FCF_MENU), PMRES_NAME(FCF_SIZEBORDER),
    PMRES_NAME(FCF_MINBUTTON), PMRES_NAME(FCF_MAXBUTTON), PMRES_NAME(FCF_MINMAX), PMRES_NAME(FCF_DLGBORDER),

    PMRES_NAME(BS_PUSHBUTTON), PMRES_NAME(BS_CHECKBOX), PMRES_NAME(BS_DEFAULT), PMRES_NAME(BS_NOPOINTERFOCUS),

    PMRES_NAME(SS_TEXT), PMRES_NAME(SS_GROUPBOX), PMRES_NAME(SS_ICON), PMRES_NAME(SS_BITMAP),
    PMRES_NAME(DT_LEFT), PMRES_NAME(DT_CENTER), PMRES_NAME(DT_RIGHT), PMRES_NAME(DT_TOP), PMRES_NAME(DT_VCENTER),
    PMRES_NAME(DT_BOTTOM), PMRES_NAME(DT_MNEMONIC), PMRES_NAME(DT_WORDBREAK),

    PMRES_NAME(ES_LEFT), PMRES_NAME(ES_CENTER), PMRES_NAME(ES_RIGHT), PMRES_NAME(ES_AUTOSCROLL),
    PMRES_NAME(ES_MARGIN), PMRES_NAME(ES_READONLY),

    PMRES_NAME(SPBS_ALLCHARACTERS), PMRES_NAME(SPBS_NUMERICONLY), PMRES_NAME(SPBS_READONLY),
    PMRES_NAME(SPBS_MASTER), PMRES_NAME(SPBS_SERVANT), PMRES_NAME(SPBS_JUSTDEFAULT), PMRES_NAME(SPBS_JUSTLEFT),
    PMRES_NAME(SPBS_JUSTRIGHT), PMRES_NAME(SPBS_JUSTCENTER), PMRES_NAME(SPBS_NOBORDER), PMRES_NAME(SPBS_FASTSPIN),
    PMRES_NAME(SPBS_PADWITHZEROS),

    PMRES_NAME(SLS_HORIZONTAL), PMRES_NAME(SLS_VERTICAL), PMRES_NAME(SLS_CENTER), PMRES_NAME(SLS_BOTTOM),
    PMRES_NAME(SLS_TOP), PMRES_NAME(SLS_LEFT), PMRES_NAME(SLS_RIGHT), PMRES_NAME(SLS_SNAPTOINCREMENT),
    PMRES_NAME(SLS_BUTTONSBOTTOM), PMRES_NAME(SLS_BUTTONSTOP), PMRES_NAME(SLS_BUTTONSLEFT),
    PMRES_NAME(SLS_BUTTONSRIGHT), PMRES_NAME(SLS_OWNERDRAW), PMRES_NAME(SLS_READONLY), PMRES_NAME(SLS_RIBBONSTRIP),
    PMRES_NAME(SLS_HOMEBOTTOM), PMRES_NAME(SLS_HOMETOP), PMRES_NAME(SLS_HOMELEFT), PMRES_NAME(SLS_HOMERIGHT),
    PMRES_NAME(SLS_PRIMARYSCALE1), PMRES_NAME(SLS_PRIMARYSCALE2),

    PMRES_NAME(MIS_TEXT), PMRES_NAME(MIS_BITMAP), PMRES_NAME(MIS_SEPARATOR), PMRES_NAME(MIS_SUBMENU),
    PMRES_NAME(MIA_DISABLED),

    PMRES_NAME(DID_OK), PMRES_NAME(DID_CANCEL),
};
#undef PMRES_NAME

// Built-in window classes go by their names in the script and by their
// registered names ("#3") in the templates.
const std::pair<const char*, const char*> kClasses[] = {
    {"WC_FRAME", WC_FRAME},           {"WC_BUTTON", WC_BUTTON},         {"WC_STATIC", WC_STATIC},
    {"WC_ENTRYFIELD", WC_ENTRYFIELD}, {"WC_SPINBUTTON", WC_SPINBUTTON}, {"WC_SLIDER", WC_SLIDER},
};

enum class Tok { End, Name, Number, String, Punct };

// One lexical unit with the place where it starts. text is filled for names, strings and
// punctuation, number for numbers alone. A default Token has kind End, which Next relies on at the
// end of the text.
struct Token {
    Tok kind = Tok::End;
    std::string text; // name, string contents (UTF-8) or punctuation
    int64_t number = 0;
    std::string file;
    int line = 0;
};

// Cuts the text into tokens on demand and keeps the file and line for error messages. It holds a
// view, not a copy, so the text must outlive the lexer.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // False with error set when the text holds something no token starts with.
    bool Next(Token& token, ParseError& error);

private:
    bool AtLineStart() const;
    void SkipSpaceAndComments();
    bool LineMarker(ParseError& error);
    // Returns false so that a caller can write "return Fail(...)". The error carries the lexer's
    // present position, as the token being read may not be complete.
    bool Fail(ParseError& error, std::string message) const
    {
        error = {m_file, m_line, std::move(message)};
        return false;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    // Empty until a line marker names a file; FormatError then puts a placeholder in its place.
    std::string m_file;
    // The line on which m_pos stands. Code that moves m_pos over a newline must count it here, or
    // later errors point to the wrong line.
    int m_line = 1;
};

bool Lexer::AtLineStart() const
{
    // Walks back from m_pos over blanks and tabs. A newline or the start of the text means that a
    // '#' here opens a preprocessor line; anything else before it, even a comment, means that it
    // does not.
    for (size_t i = m_pos; i > 0; --i) {
        char c = m_text[i - 1];
        if (c == '\n')
            return true;
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

void Lexer::SkipSpaceAndComments()
{
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c == '\n') {
            ++m_line;
            ++m_pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++m_pos;
        } else if (m_text.compare(m_pos, 2, "//") == 0) {
            // Stops in front of the newline, which the first branch then counts on the next turn.
            while (m_pos < m_text.size() && m_text[m_pos] != '\n')
                ++m_pos;
        } else if (m_text.compare(m_pos, 2, "/*") == 0) {
            size_t end = m_text.find("*/", m_pos + 2);
            end = end == std::string_view::npos ? m_text.size() : end + 2;
            // Newlines inside the comment are jumped over in one step below, so they are counted
            // here.
            for (size_t i = m_pos; i < end; ++i)
                m_line += m_text[i] == '\n';
            m_pos = end;
        } else {
            return;
        }
    }
}

// "# 12 "quorvel.rc" 2": the next line is line 12 of that file.
bool Lexer::LineMarker(ParseError& error)
{
    // m_pos stands on the '#'. The rest of that line is examined apart, and m_pos moves only once
    // the line is accepted.
    size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos)
        end = m_text.size();
    std::string_view line = m_text.substr(m_pos + 1, end - m_pos - 1);
    size_t i = line.find_first_not_of(" \t");
    if (i != std::string_view::npos && line.compare(i, 4, "line") == 0)
        i = line.find_first_not_of(" \t", i + 4);
    if (i == std::string_view::npos || line[i] < '0' || line[i] > '9') {
        // #pragma and the like carry nothing for resources.
        if (i != std::string_view::npos && line.compare(i, 6, "pragma") == 0) {
            // m_line is left alone: the newline is still ahead and is counted in the usual way.
            m_pos = end;
            return true;
        }
        return Fail(error, "unexpected preprocessor line");
    }
    int number = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        number = number * 10 + (line[i++] - '0');
    // The file name is optional; without a complete pair of quotes the current one stays. What
    // follows the closing quote, such as the 2 in the example, is ignored.
    size_t q = line.find('"', i);
    if (q != std::string_view::npos) {
        size_t q2 = line.find('"', q + 1);
        if (q2 != std::string_view::npos)
            m_file = std::string(line.substr(q + 1, q2 - q - 1));
    }
    // For "# 12" m_line becomes 11, and skipping the newline makes it 12 for the line that
    // follows.
    m_pos = end;
    // The newline ending the marker is counted when skipped.
    m_line = number - 1;
    return true;
}

bool Lexer::Next(Token& token, ParseError& error)
{
    // A marker may be followed by blanks, comments or another marker, so skipping starts over
    // after each one until something else is found.
    for (;;) {
        SkipSpaceAndComments();
        if (m_pos < m_text.size() && m_text[m_pos] == '#' && AtLineStart()) {
            if (!LineMarker(error))
                return false;
            continue;
        }
        break;
    }
    // Clears what the previous token left and records the position after skipping, so the line is
    // that of the token's first character. At the end of the text the token goes out as End, which
    // is a success and not an error.
    token = Token{};
    token.file = m_file;
    token.line = m_line;
    if (m_pos >= m_text.size())
        return true;

    char c = m_text[m_pos];
    auto isNameStart = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
    auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (isNameStart(c)) {
        size_t start = m_pos;
        while (m_pos < m_text.size() && (isNameStart(m_text[m_pos]) || isDigit(m_text[m_pos])))
            ++m_pos;
        token.kind = Tok::Name;
        token.text = std::string(m_text.substr(start, m_pos - start));
        return true;
    }
    if (isDigit(c)) {
        // A leading zero does not mean octal: "010" is 10. Only the 0x prefix changes the base.
        int base = 10;
        if (m_text.compare(m_pos, 2, "0x") == 0 || m_text.compare(m_pos, 2, "0X") == 0) {
            base = 16;
            m_pos += 2;
        }
        int64_t value = 0;
        size_t digits = 0;
        for (; m_pos < m_text.size(); ++m_pos, ++digits) {
            char d = m_text[m_pos];
            // Letters count as digits in base 16 alone; -1 ends the number. "0x1F" gives 1, then 1
            // * 16 + 15 = 31.
            int v = isDigit(d) ? d - '0' : (base == 16 && d >= 'a' && d <= 'f') ? d - 'a' + 10
                                         : (base == 16 && d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
            if (v < 0)
                break;
            value = value * base + v;
            // Checked after each digit, so value cannot overflow 64 bits however long the number
            // is. 4294967295 passes and 4294967296 fails.
            if (value > 0xFFFFFFFFLL)
                return Fail(error, "number too large");
        }
        // Reached by "0x" with no hexadecimal digit after it.
        if (digits == 0)
            return Fail(error, "malformed number");
        // C suffixes such as UL are accepted and dropped; they do not alter the value.
        while (m_pos < m_text.size() && (m_text[m_pos] == 'u' || m_text[m_pos] == 'U' || m_text[m_pos] == 'l' ||
                                         m_text[m_pos] == 'L'))
            ++m_pos;
        // Without this, "12ab" would be read as the number 12 followed by the name ab.
        if (m_pos < m_text.size() && (isNameStart(m_text[m_pos]) || isDigit(m_text[m_pos])))
            return Fail(error, "malformed number");
        token.kind = Tok::Number;
        token.number = value;
        return true;
    }
    if (c == '"') {
        ++m_pos;
        std::string value;
        for (;;) {
            // A literal may not run over a line end. Long texts are written as several adjacent
            // literals, which Parser::Text joins.
            if (m_pos >= m_text.size() || m_text[m_pos] == '\n')
                return Fail(error, "unterminated string");
            char ch = m_text[m_pos++];
            if (ch == '"')
                break;
            if (ch == '\\') {
                if (m_pos >= m_text.size())
                    return Fail(error, "unterminated string");
                char e = m_text[m_pos++];
                // These four escapes are the whole set. Others are refused rather than copied, so
                // a Windows-style path needs its backslashes doubled.
                switch (e) {
                case '\\': value += '\\'; break;
                case '"': value += '"'; break;
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                default: return Fail(error, std::string("unknown escape \\") + e);
                }
                continue;
            }
            // Bytes outside escapes are copied unchanged, so a UTF-8 sequence stays whole; Convert
            // later finds out whether it is valid.
            value += ch;
        }
        token.kind = Tok::String;
        token.text = std::move(value);
        return true;
    }
    // Each of these is a token of its own. A minus is not part of a number, so "10-3" gives three
    // tokens and the parser decides between sign and subtraction.
    if (strchr(",|+-(){}", c)) {
        ++m_pos;
        token.kind = Tok::Punct;
        token.text = std::string(1, c);
        return true;
    }
    return Fail(error, std::string("unexpected character '") + c + "'");
}

// Converts the script's UTF-8 texts into code page 850.
class CodePage {
public:
    // iconv_open reports failure with the value -1. The object then still exists, but Convert
    // returns nothing for whatever text it is given.
    CodePage() : m_cd(iconv_open("IBM850", "UTF-8")) {}
    ~CodePage()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    std::optional<std::string> Convert(const std::string& utf8)
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        // Puts the descriptor back into its initial state, since one converter serves the whole
        // script and an earlier call may have stopped midway.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out(utf8.size(), '\0'); // 850 never needs more bytes than UTF-8
        char* in = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size();
        char* o = out.data();
        size_t outLeft = out.size();
        // Fails on a character that code page 850 lacks as well as on malformed UTF-8. The call
        // moves in and o and lowers both counts as it goes.
        if (iconv(m_cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        // Cuts off the unused end: "é" is two bytes in UTF-8 and one in 850, so outLeft is 1 and
        // one byte remains.
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

// The attributes of a dialog or a control, in any order; those a kind of
// resource does not have are left null.
struct Attributes {
    // Control and Dialog point these fields at the members of their own template, so Attribute can
    // serve both. text, id, frameFlags, data and font may be null, and their keywords are then not
    // recognized.
    std::string* text = nullptr;
    ULONG* id = nullptr;
    // Attribute writes through these four and through style without a null check, so whoever fills
    // this struct must set them.
    LONG *x = nullptr, *y = nullptr, *cx = nullptr, *cy = nullptr;
    ULONG* style = nullptr;
    ULONG* frameFlags = nullptr;
    std::vector<uint8_t>* data = nullptr;
    std::string* font = nullptr;
    // Set when the keyword is seen, so the callers can tell a missing attribute from one given as
    // 0.
    bool hasId = false, hasAt = false, hasSize = false;
};

// Recursive descent with one token of lookahead, kept in m_tok. A parsing method starts with m_tok
// on its first token and, on success, leaves it on the first token it did not use. False means
// that m_error is set, and callers pass it straight up.
class Parser {
public:
    Parser(std::string_view text, Script& script, ParseError& error) : m_lexer(text), m_script(script), m_error(error)
    {
    }

    bool Run();

private:
    bool Advance() { return m_lexer.Next(m_tok, m_error); }
    // Reports the position of the current token. A check made after a value has been read
    // therefore names the place of the token behind that value.
    bool Fail(const std::string& message)
    {
        m_error = {m_tok.file, m_tok.line, message};
        return false;
    }
    bool IsPunct(const char* p) const { return m_tok.kind == Tok::Punct && m_tok.text == p; }
    bool IsName(const char* n) const { return m_tok.kind == Tok::Name && m_tok.text == n; }
    bool Expect(const char* p)
    {
        if (!IsPunct(p))
            return Fail(std::string("expected '") + p + "'");
        return Advance();
    }
    // A missing comma is accepted. False comes only from the lexer failing on the token after the
    // comma.
    bool SkipComma() { return IsPunct(",") ? Advance() : true; }

    bool Expr(int64_t& value);
    bool Sum(int64_t& value);
    bool Unary(int64_t& value);
    bool Ulong(ULONG& value);
    bool Long(LONG& value);
    bool Text(std::string& value);
    bool ClassName(std::string& value);

    // Steps over the resource keyword, reads the id and refuses one the table already holds. The
    // later emplace into that table therefore inserts.
    template <typename T>
    bool NewId(const std::map<ULONG, T>& table, ULONG& id, const char* what)
    {
        if (!Advance() || !Ulong(id))
            return false;
        if (table.count(id))
            return Fail(std::string("duplicate ") + what + " " + std::to_string(id));
        return true;
    }
    bool Table(std::map<ULONG, std::string>& table, const char* what);
    bool Images(std::map<ULONG, ImageResource>& images, const char* what);
    bool Menu();
    bool MenuItems(std::vector<MenuItemTemplate>& items);
    bool Dialog();
    bool Control(ControlTemplate& control);
    bool Attribute(Attributes& a, bool& more);
    bool AttributeList(Attributes& a);
    bool Position(LONG& x, LONG& y);

    Lexer m_lexer;
    Token m_tok;
    Script& m_script;
    ParseError& m_error;
    CodePage m_codePage;
};

bool Parser::Unary(int64_t& value)
{
    // Calls itself, so signs can be stacked, and a minus binds tighter than the operators of Sum
    // and Expr: "-2+5" is 3.
    if (IsPunct("-")) {
        if (!Advance() || !Unary(value))
            return false;
        value = -value;
        return true;
    }
    if (IsPunct("(")) {
        return Advance() && Expr(value) && Expect(")");
    }
    if (m_tok.kind == Tok::Number) {
        value = m_tok.number;
        return Advance();
    }
    if (m_tok.kind == Tok::Name) {
        for (auto& [name, v] : kNames)
            if (m_tok.text == name) {
                value = v;
                return Advance();
            }
        return Fail("unknown name " + m_tok.text);
    }
    return Fail("expected a number");
}

bool Parser::Sum(int64_t& value)
{
    if (!Unary(value))
        return false;
    // Works from left to right: "10 - 3 + 2" is 7 and then 9.
    while (IsPunct("+") || IsPunct("-")) {
        bool plus = IsPunct("+");
        int64_t rhs;
        if (!Advance() || !Unary(rhs))
            return false;
        value = plus ? value + rhs : value - rhs;
    }
    return true;
}

bool Parser::Expr(int64_t& value)
{
    if (!Sum(value))
        return false;
    // The bar binds weakest, so "1 | 2 + 4" is 1 | 6, which is 7. Parentheses lead back here
    // through Unary.
    while (IsPunct("|")) {
        int64_t rhs;
        if (!Advance() || !Sum(rhs))
            return false;
        // Both sides are cut to 32 bits and the result is never negative. "-1 | 0" gives
        // 4294967295, which Ulong accepts, while it refuses a plain -1.
        value = static_cast<int64_t>(static_cast<uint32_t>(value) | static_cast<uint32_t>(rhs));
    }
    return true;
}

bool Parser::Ulong(ULONG& value)
{
    int64_t v;
    if (!Expr(v))
        return false;
    // Sums are computed in 64 bits, so an excess or a negative result is caught here rather than
    // wrapping round.
    if (v < 0 || v > 0xFFFFFFFFLL)
        return Fail("value out of range");
    value = static_cast<ULONG>(v);
    return true;
}

bool Parser::Long(LONG& value)
{
    int64_t v;
    if (!Expr(v))
        return false;
    // Used for positions and sizes, which may be negative. 0xFFFFFFFF is refused here and does not
    // turn into -1.
    if (v < INT32_MIN || v > INT32_MAX)
        return Fail("value out of range");
    value = static_cast<LONG>(v);
    return true;
}

// One or more adjacent string literals, joined, in code page 850.
bool Parser::Text(std::string& value)
{
    if (m_tok.kind != Tok::String)
        return Fail("expected a string");
    std::string utf8;
    // Collects until something other than a string follows, and converts once at the end. In a
    // string table it is the next entry's id that ends the text.
    while (m_tok.kind == Tok::String) {
        utf8 += m_tok.text;
        if (!Advance())
            return false;
    }
    std::optional<std::string> converted = m_codePage.Convert(utf8);
    if (!converted)
        return Fail("text not representable in code page 850: " + utf8);
    value = std::move(*converted);
    return true;
}

bool Parser::ClassName(std::string& value)
{
    // A quoted class name is taken as written, without the conversion to code page 850 that Text
    // makes. An unquoted one must be in kClasses.
    if (m_tok.kind == Tok::String) {
        value = m_tok.text;
        return Advance();
    }
    if (m_tok.kind == Tok::Name)
        for (auto& [name, registered] : kClasses)
            if (m_tok.text == name) {
                value = registered;
                return Advance();
            }
    return Fail("expected a window class");
}

bool Parser::Position(LONG& x, LONG& y)
{
    // Serves both AT and SIZE: the first Advance steps over the keyword, then two signed values
    // follow with a comma that is required.
    return Advance() && Long(x) && Expect(",") && Long(y);
}

// STRINGTABLE { id, "text" ... }
bool Parser::Table(std::map<ULONG, std::string>& table, const char* what)
{
    if (!Advance() || !Expect("{"))
        return false;
    while (!IsPunct("}")) {
        // Gives the missing brace as the error; otherwise Ulong would complain about a missing
        // number at the end of the text.
        if (m_tok.kind == Tok::End)
            return Fail("expected '}'");
        ULONG id;
        std::string text;
        // Kept because the duplicate is noticed only after Text has moved on to the token behind
        // the entry.
        int line = m_tok.line;
        if (!Ulong(id) || !SkipComma() || !Text(text))
            return false;
        // The table belongs to the script and is shared by all blocks of the same kind, so an id
        // repeated in a second STRINGTABLE is a duplicate too.
        if (!table.emplace(id, std::move(text)).second) {
            m_error = {m_tok.file, line, std::string("duplicate ") + what + " entry " + std::to_string(id)};
            return false;
        }
    }
    return Advance();
}

// POINTER id { "file" ... }
bool Parser::Images(std::map<ULONG, ImageResource>& images, const char* what)
{
    ImageResource image;
    if (!NewId(images, image.id, what) || !Expect("{"))
        return false;
    // Adjacent strings are separate files here, not joined as in Text, and the names stay in
    // UTF-8. Commas between them are optional.
    while (m_tok.kind == Tok::String) {
        image.files.push_back(m_tok.text);
        if (!Advance() || !SkipComma())
            return false;
    }
    if (image.files.empty())
        return Fail(std::string(what) + " without an image file");
    if (!Expect("}"))
        return false;
    // The key is read before the image is moved from.
    ULONG id = image.id;
    images.emplace(id, std::move(image));
    return true;
}

// ITEM "text", id [, style [, attribute]]
// SUBMENU "text", id [, style [, attribute]] { items }
bool Parser::MenuItems(std::vector<MenuItemTemplate>& items)
{
    if (!Expect("{"))
        return false;
    while (!IsPunct("}")) {
        bool submenu = IsName("SUBMENU");
        if (!submenu && !IsName("ITEM"))
            return Fail("expected ITEM, SUBMENU or '}'");
        MenuItemTemplate item;
        // Stands when the script gives no style. A style that is given replaces it altogether, so
        // it must name MIS_TEXT itself if that is wanted.
        item.style = MIS_TEXT;
        if (!Advance() || !Text(item.text) || !Expect(",") || !Ulong(item.id))
            return false;
        // The attribute can be given only after a style: if there is no comma here, the next test
        // finds none either.
        if (IsPunct(",") && (!Advance() || !Ulong(item.style)))
            return false;
        if (IsPunct(",") && (!Advance() || !Ulong(item.attribute)))
            return false;
        if (submenu) {
            // Added after the style is read, so an explicit style cannot drop the flag. The items
            // in braces then go through this same method, to whatever depth the script nests them.
            item.style |= MIS_SUBMENU;
            if (!MenuItems(item.submenu))
                return false;
        }
        items.push_back(std::move(item));
    }
    return Advance();
}

bool Parser::Menu()
{
    MenuTemplate menu;
    if (!NewId(m_script.menus, menu.id, "menu") || !MenuItems(menu.items))
        return false;
    ULONG id = menu.id;
    m_script.menus.emplace(id, std::move(menu));
    return true;
}

bool Parser::Attribute(Attributes& a, bool& more)
{
    // Reads at most one attribute. A keyword that is unknown, or not offered by this kind of
    // resource, is no error here: more becomes false, the token stays, and the caller reports what
    // it expected. FONT in a dialog, for instance, ends the list and then fails on the missing
    // '{'.
    more = true;
    if (IsName("TEXT") && a.text)
        return Advance() && Text(*a.text);
    if (IsName("ID") && a.id) {
        // Set before the value is read; if reading fails, the whole parse fails and the flag no
        // longer matters.
        a.hasId = true;
        return Advance() && Ulong(*a.id);
    }
    if (IsName("AT")) {
        a.hasAt = true;
        return Position(*a.x, *a.y);
    }
    if (IsName("SIZE")) {
        a.hasSize = true;
        return Position(*a.cx, *a.cy);
    }
    if (IsName("STYLE"))
        return Advance() && Ulong(*a.style);
    if (IsName("FRAME") && a.frameFlags)
        return Advance() && Ulong(*a.frameFlags);
    if (IsName("FONT") && a.font)
        return Advance() && Text(*a.font);
    if (IsName("DATA") && a.data) {
        // The first turn steps over the keyword DATA, later ones over the comma. A second DATA
        // adds to the bytes already read, whereas other repeated attributes overwrite the earlier
        // value.
        do {
            ULONG word;
            if (!Advance() || !Ulong(word))
                return false;
            if (word > 0xFFFF)
                return Fail("DATA holds 16-bit words");
            // Low byte first: 0x1234 is stored as 0x34, 0x12.
            a.data->push_back(static_cast<uint8_t>(word & 0xFF));
            a.data->push_back(static_cast<uint8_t>(word >> 8));
        } while (IsPunct(","));
        return true;
    }
    more = false;
    return true;
}

bool Parser::AttributeList(Attributes& a)
{
    for (bool more = true; more;)
        if (!Attribute(a, more))
            return false;
    return true;
}

// CONTROL class attributes...
bool Parser::Control(ControlTemplate& control)
{
    // Taken while the current token is still the CONTROL keyword, so it names the line where the
    // control begins.
    control.line = m_tok.line;
    if (!Advance() || !ClassName(control.className))
        return false;
    Attributes a;
    a.text = &control.text;
    a.id = &control.id;
    a.x = &control.x, a.y = &control.y, a.cx = &control.cx, a.cy = &control.cy;
    a.style = &control.style;
    a.data = &control.ctlData;
    a.font = &control.font;
    if (!AttributeList(a))
        return false;
    // TEXT, STYLE, DATA and FONT may be missing; their fields then keep what the template started
    // with.
    if (!a.hasId || !a.hasAt || !a.hasSize)
        return Fail("a control needs ID, AT and SIZE");
    return true;
}

// DIALOG id attributes... { controls }
bool Parser::Dialog()
{
    DialogTemplate dialog;
    if (!NewId(m_script.dialogs, dialog.id, "dialog"))
        return false;
    // data and font stay null, so a dialog takes neither DATA nor FONT. ID is optional here,
    // unlike in a control, and goes to frameId, apart from the resource id after the keyword.
    Attributes a;
    a.text = &dialog.title;
    a.id = &dialog.frameId;
    a.x = &dialog.x, a.y = &dialog.y, a.cx = &dialog.cx, a.cy = &dialog.cy;
    a.style = &dialog.style;
    a.frameFlags = &dialog.frameFlags;
    if (!AttributeList(a))
        return false;
    if (!a.hasAt || !a.hasSize)
        return Fail("a dialog needs AT and SIZE");
    if (!Expect("{"))
        return false;
    // A control has no closing mark of its own: its attribute list ends at the first token that is
    // no attribute, normally the next CONTROL or the closing brace.
    while (IsName("CONTROL")) {
        ControlTemplate control;
        if (!Control(control))
            return false;
        dialog.controls.push_back(std::move(control));
    }
    if (!Expect("}"))
        return false;
    ULONG id = dialog.id;
    m_script.dialogs.emplace(id, std::move(dialog));
    return true;
}

bool Parser::Run()
{
    // Loads the first token; the methods below expect m_tok to stand on their keyword.
    if (!Advance())
        return false;
    // Resources may come in any order and number. Each method ends behind its closing brace, so
    // the next token must be a keyword or the end. An empty text is a valid script without
    // resources.
    while (m_tok.kind != Tok::End) {
        bool ok;
        if (IsName("STRINGTABLE"))
            ok = Table(m_script.strings, "string table");
        else if (IsName("MESSAGETABLE"))
            ok = Table(m_script.messages, "message table");
        else if (IsName("POINTER"))
            ok = Images(m_script.pointers, "pointer");
        else if (IsName("BITMAP"))
            ok = Images(m_script.bitmaps, "bitmap");
        else if (IsName("MENU"))
            ok = Menu();
        else if (IsName("DIALOG"))
            ok = Dialog();
        else
            ok = Fail("expected a resource (STRINGTABLE, MESSAGETABLE, POINTER, BITMAP, MENU, DIALOG)");
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Clears both results before it starts, so nothing of an earlier parse remains. On failure script
// is emptied again and only error tells what happened; a caller never gets the resources read
// before the mistake.
bool ParseScript(std::string_view text, Script& script, ParseError& error)
{
    script = Script{};
    error = ParseError{};
    Parser parser(text, script, error);
    if (parser.Run())
        return true;
    script = Script{};
    return false;
}

// Gives the file:line: message form that compilers use, for example "quorvel.rc:12: expected ','".
std::string FormatError(const ParseError& error)
{
    std::string where = error.file.empty() ? "<script>" : error.file;
    return where + ":" + std::to_string(error.line) + ": " + error.message;
}

} // namespace pmres
