/*
 * Turns the text of a resource script into a list of resources, or into one error with its line.
 * The lexer hands out tokens on request, and the parser decides from the first token of each
 * statement whether it is a directive, a language change or a resource. Numbers from #define lines
 * and the language last set apply to the statements after them, so reading order matters. Lexer
 * and parser report faults into the same error slot, and the main loop stops once it is filled.
 */
#include "rc_script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace rcembed {
namespace {

enum class TokenKind { Word, String, Comma, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    int line = 0;
    bool startsLine = false; // first token on its line: where a preprocessor line may begin
};

// Splits the script into words, quoted strings and commas; comments vanish, and a '#' that
// begins a line takes the rest of that line (and its continuations) as a directive.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token, or nullopt after setting `error`.
    std::optional<Token> next(std::optional<ScriptError>& error) {
        // True only at the start of the text or once this call has passed a newline; if a token of
        // this line was already returned, a '#' is no longer first on it. Blanks and comments
        // leave the flag alone, so an indented '#' still opens a directive.
        bool lineStart = position_ == 0;
        for (;;) {
            // The position stays at the end, so further calls return End again; a statement that
            // is cut short relies on this.
            if (position_ >= text_.size()) return Token{TokenKind::End, {}, line_, lineStart};
            char c = text_[position_];
            if (c == '\n') {
                ++line_;
                ++position_;
                lineStart = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++position_;
            } else if (startsWith("//")) {
                skipToLineEnd();
            } else if (startsWith("/*")) {
                int openedAt = line_;
                std::size_t close = text_.find("*/", position_ + 2);
                if (close == std::string_view::npos) {
                    error = ScriptError{openedAt, "unterminated comment"};
                    return std::nullopt;
                }
                // Newlines inside the comment are counted here because the jump to its end
                // bypasses the newline branch above.
                line_ += static_cast<int>(
                    std::count(text_.begin() + position_, text_.begin() + close, '\n'));
                position_ = close + 2;
            } else if (c == '#' && lineStart) {
                return directive();
            } else if (c == ',') {
                ++position_;
                return Token{TokenKind::Comma, ",", line_, lineStart};
            } else if (c == '"') {
                return quoted(error, lineStart);
            } else {
                // The branches above took the blanks, commas and quotes, so a word holds at least
                // one character. That keeps the lexer moving and lets key() read text[0].
                std::size_t begin = position_;
                while (position_ < text_.size() && !isDelimiter(text_[position_])) ++position_;
                return Token{TokenKind::Word, std::string(text_.substr(begin, position_ - begin)),
                             line_, lineStart};
            }
        }
    }

  private:
    static bool isDelimiter(char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '"';
    }

    bool startsWith(std::string_view prefix) const {
        return text_.substr(position_, prefix.size()) == prefix;
    }

    void skipToLineEnd() {
        while (position_ < text_.size() && text_[position_] != '\n') ++position_;
    }

    // A preprocessor line as one word token "#..." (continuation lines joined).
    Token directive() {
        Token token{TokenKind::Word, {}, line_, true};
        while (position_ < text_.size() && text_[position_] != '\n') {
            char c = text_[position_];
            if (c == '\\' && position_ + 1 < text_.size() &&
                (text_[position_ + 1] == '\n' || startsWithAt(position_ + 1, "\r\n"))) {
                // Jumps past the newline, with or without a '\r' before it; the blank added below
                // keeps the words of the two lines apart.
                position_ = text_.find('\n', position_) + 1;
                ++line_;
                token.text += ' ';
                continue;
            }
            token.text += c;
            ++position_;
        }
        return token;
    }

    bool startsWithAt(std::size_t at, std::string_view prefix) const {
        return text_.substr(at, prefix.size()) == prefix;
    }

    // A string in double quotes: "" and \" stand for a quote, \\ for a backslash.
    std::optional<Token> quoted(std::optional<ScriptError>& error, bool lineStart) {
        Token token{TokenKind::String, {}, line_, lineStart};
        ++position_;
        for (;;) {
            if (position_ >= text_.size() || text_[position_] == '\n') {
                error = ScriptError{token.line, "unterminated string"};
                return std::nullopt;
            }
            char c = text_[position_++];
            if (c == '"') {
                if (position_ < text_.size() && text_[position_] == '"') {
                    token.text += '"';
                    ++position_;
                    continue;
                }
                return token;
            }
            // Only these two pairs are folded. A backslash before another character stays, so
            // "res\a.bmp" and "res\\a.bmp" both give res\a.bmp.
            if (c == '\\' && position_ < text_.size() &&
                (text_[position_] == '\\' || text_[position_] == '"')) {
                c = text_[position_++];
            }
            token.text += c;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
    // Counts from 1 and must rise with every newline that position_ passes, or later errors name
    // the wrong line.
    int line_ = 1;
};

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// A decimal or 0x-hexadecimal number up to `limit`; nullopt for anything else.
std::optional<unsigned> parseNumber(std::string_view text, unsigned limit) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Testing after each digit keeps the value within the limit before the next
        // multiplication, so long input cannot overflow it. With limit 65535, "65536" reaches
        // 6553, then 65536, and is refused.
        if (value > limit) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

constexpr std::array memoryFlags{"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                 "PURE",    "IMPURE",     "SHARED", "NONSHARED"};

// Types whose script form is a block or whose data the system builds from several files.
constexpr std::array structuredTypes{"ACCELERATORS", "CURSOR",      "DIALOG",      "DIALOGEX",
                                     "FONT",         "ICON",        "MENU",        "MENUEX",
                                     "MESSAGETABLE", "STRINGTABLE", "VERSIONINFO", "TEXTINCLUDE",
                                     "DESIGNINFO",   "TOOLBAR",     "DLGINIT"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

class Parser {
  public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    Script run() {
        // Each handler takes the tokens of its own statement, so the next pass begins at a new
        // one. After a fault the resources found so far stay in the script.
        while (!script_.error) {
            std::optional<Token> token = take();
            if (!token || token->kind == TokenKind::End) break;
            if (token->kind == TokenKind::Word && token->text.starts_with('#')) {
                directive(*token);
            } else if (token->kind == TokenKind::Word && upper(token->text) == "LANGUAGE") {
                languageStatement(*token);
            } else {
                resourceStatement(*token);
            }
        }
        return std::move(script_);
    }

  private:
    // A nullopt means the lexer has just filled script_.error, so callers can return without
    // reporting anything themselves.
    std::optional<Token> take() {
        std::optional<Token> token = lexer_.next(script_.error);
        return token;
    }

    void fail(int line, std::string reason) {
        if (!script_.error) script_.error = ScriptError{line, std::move(reason)};
    }

    // "#define NAME number" is remembered so that NAME can stand for the number, as the
    // resource compiler's preprocessor would; other directives (#include, #if...) are skipped.
    void directive(const Token& token) {
        std::string_view text = token.text;
        text.remove_prefix(1);
        // Cuts the next word off the front of text, or gives an empty view when none is left. The
        // calls below therefore depend on their order: directive, name, value.
        auto word = [&text]() {
            std::size_t begin = text.find_first_not_of(" \t");
            if (begin == std::string_view::npos) return std::string_view{};
            std::size_t end = text.find_first_of(" \t\r", begin);
            std::string_view result = text.substr(begin, end - begin);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
            return result;
        };
        if (word() != "define") return;
        std::string_view name = word();
        std::string_view value = word();
        // A value that is not a plain number up to 65535 leaves the table unchanged, and text
        // after it is ignored: "#define LOGO 0x65 rest" stores 101 under LOGO.
        if (std::optional<unsigned> number = parseNumber(value, 0xFFFF); number && !name.empty())
            defines_[std::string(name)] = *number;
    }

    // LANGUAGE primary, sub: the language id MAKELANGID(primary, sub) for what follows.
    void languageStatement(const Token& keyword) {
        std::optional<Token> primary = take();
        std::optional<Token> comma = primary ? take() : std::nullopt;
        std::optional<Token> sub = comma ? take() : std::nullopt;
        // Without an error all three tokens are present, though perhaps as End, so they can be
        // dereferenced below. After a lexer fault at least one is nullopt.
        if (script_.error) return;
        std::optional<unsigned> primaryId =
            primary->kind == TokenKind::Word ? number(primary->text, 0x3FF) : std::nullopt;
        std::optional<unsigned> subId =
            sub->kind == TokenKind::Word ? number(sub->text, 0x3F) : std::nullopt;
        if (!primaryId || comma->kind != TokenKind::Comma || !subId) {
            fail(keyword.line, "LANGUAGE needs two numbers: primary language, sublanguage");
            return;
        }
        // The primary language fills the low 10 bits and the sublanguage the 6 above, hence the
        // limits 0x3FF and 0x3F. LANGUAGE 9, 1 gives 9 | 1024 = 1033.
        language_ = *primaryId | (*subId << 10);
    }

    // A #defined name comes first and is matched with its case as written. If its value exceeds
    // the limit, the result is nullopt.
    std::optional<unsigned> number(const std::string& word, unsigned limit) const {
        auto defined = defines_.find(word);
        if (defined != defines_.end())
            return defined->second <= limit ? std::optional(defined->second) : std::nullopt;
        return parseNumber(word, limit);
    }

    // An id: a number (or a #defined name) up to 65535, otherwise an uppercased name.
    std::optional<ResourceKey> key(const Token& token, const char* what) {
        if (token.kind != TokenKind::Word) {
            fail(token.line, std::string("expected a resource ") + what);
            return std::nullopt;
        }
        // Integer keys leave text empty and string keys leave id at 0, so comparing whole keys is
        // enough to find duplicates.
        if (std::optional<unsigned> id = number(token.text, 0xFFFF))
            return ResourceKey{true, *id, {}};
        // A word that starts with a digit but is no valid number is an error, not a name: "70000"
        // and "12ab" both end here.
        if (std::isdigit(static_cast<unsigned char>(token.text[0]))) {
            fail(token.line, std::string("bad resource ") + what + " \"" + token.text +
                                 "\": numbers go up to 65535");
            return std::nullopt;
        }
        return ResourceKey{false, 0, upper(token.text)};
    }

    void resourceStatement(const Token& first) {
        std::optional<ResourceKey> name = key(first, "name");
        if (!name) return;
        std::optional<Token> typeToken = take();
        if (!typeToken) return;
        if (typeToken->kind == TokenKind::End) {
            fail(first.line, "resource \"" + first.text + "\" has no type and no file");
            return;
        }
        std::optional<ResourceKey> type = key(*typeToken, "type");
        if (!type) return;
        if (!type->isInteger) {
            // These two names become their numbers, so a type written BITMAP equals one written 2,
            // and main() converts both. Names outside structuredTypes pass through as string
            // types.
            if (type->text == "BITMAP")
                *type = ResourceKey{true, bitmapType, {}};
            else if (type->text == "RCDATA")
                *type = ResourceKey{true, rcdataType, {}};
            else if (contains(structuredTypes, type->text)) {
                fail(typeToken->line, "resource type " + type->text + " is not supported");
                return;
            }
        }
        std::optional<Token> file = take();
        while (file && file->kind == TokenKind::Word && contains(memoryFlags, upper(file->text)))
            file = take();
        if (!file) return;
        if (file->kind != TokenKind::String || file->text.empty()) {
            // The End token carries the line where the script ends, which may be far below, so the
            // type's line is reported instead.
            fail(file->kind == TokenKind::End ? typeToken->line : file->line,
                 "expected a quoted file name after " + typeToken->text);
            return;
        }
        std::string path = file->text;
        std::replace(path.begin(), path.end(), '\\', '/');
        for (const ScriptResource& earlier : script_.resources) {
            // Language is part of the identity: the same name and type may appear again under
            // another LANGUAGE.
            if (earlier.name == *name && earlier.type == *type && earlier.language == language_) {
                fail(first.line, "duplicate resource " + first.text + " " + typeToken->text +
                                     " (first defined on line " + std::to_string(earlier.line) +
                                     ")");
                return;
            }
        }
        script_.resources.push_back({*name, *type, language_, path, first.line});
    }

    Lexer lexer_;
    Script script_;
    // Stays in force until the next LANGUAGE statement; 0 before the first.
    unsigned language_ = 0;
    std::map<std::string, unsigned, std::less<>> defines_;
};

} // namespace

// The returned Script owns its strings, so the caller may release the text afterwards.
Script parseScript(std::string_view text) {
    return Parser(text).run();
}

} // namespace rcembed
