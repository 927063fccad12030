#include "utf8/text_case.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "utf8/utf8.h"

namespace welm::utf8 {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;

struct Range {
    char32_t first;
    char32_t last;
};

// Letters and symbols that are cased without being Lu, Ll or Lt: Other_Lowercase and
// Other_Uppercase.
constexpr Range kOtherCased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},
    {0x02E0, 0x02E4},   {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},
    {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},   {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Punctuation inside words (word-break classes MidLetter, MidNumLet and Single_Quote), which
// is case-ignorable besides the marks, format characters and modifiers.
constexpr char32_t kInWordPunctuation[] = {
    0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
    0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A,
};

bool is_cased(char32_t c) {
    if (g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c)) return true;
    return std::any_of(std::begin(kOtherCased), std::end(kOtherCased),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_case_ignorable(char32_t c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_FORMAT:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_MODIFIER_SYMBOL:
            return true;
        default:
            return std::find(std::begin(kInWordPunctuation), std::end(kInWordPunctuation), c) !=
                   std::end(kInWordPunctuation);
    }
}

// One character of a text, or a stray byte sequence (`valid` false), which counts as U+FFFD.
struct Unit {
    char32_t c;
    std::size_t at;
    std::size_t length;
    bool valid;
};

// Whether, skipping case-ignorable characters, the first character met is cased.
template <class It>
bool cased_beyond_ignorable(It from, It to) {
    const It first =
        std::find_if_not(from, to, [](const Unit& u) { return is_case_ignorable(u.c); });
    return first != to && is_cased(first->c);
}

// The simple lower case. GLib maps letters only; the Roman numerals and the circled capitals
// (number and symbol characters) have lower cases too.
char32_t lower_of(char32_t c) {
    if (c >= 0x2160 && c <= 0x216F) return c + 0x10;
    if (c >= 0x24B6 && c <= 0x24CF) return c + 0x1A;
    return g_unichar_tolower(c);
}

void append(std::string& out, char32_t c) {
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::string to_upper(std::string_view character) {
    gchar* upper = g_utf8_strup(character.data(), static_cast<gssize>(character.size()));
    if (upper == nullptr) return std::string(character);
    std::string out(upper);
    g_free(upper);
    return out;
}

std::string to_lower(std::string_view text) {
    std::vector<Unit> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto seq = sequence_at(text, i);
        units.push_back(Unit{seq.valid ? decode_at(text, i) : U'\uFFFD', i, seq.length, seq.valid});
        i += seq.length;
    }
    std::string out;
    out.reserve(text.size());
    for (auto u = units.begin(); u != units.end(); ++u) {
        if (!u->valid) {
            out.append(text.substr(u->at, u->length));
        } else if (u->c == kCapitalSigma) {
            const bool ends_word =
                cased_beyond_ignorable(std::make_reverse_iterator(u), units.rend()) &&
                !cased_beyond_ignorable(u + 1, units.end());
            append(out, ends_word ? 0x03C2 : 0x03C3);
        } else if (u->c == 0x0130) {
            append(out, 'i');
            append(out, 0x0307);
        } else {
            append(out, lower_of(u->c));
        }
    }
    return out;
}

}  // namespace welm::utf8
