/*
 * Fills a printf-style format from a list of values in one pass. Ordinary characters are copied
 * and %% becomes a percent sign. Each recognised conversion takes the next value in order, renders
 * it as text and passes it to padded for its width.
 */
#include "util/KVTextFormat.h"

#include <cctype>

namespace {

std::string padded(std::string text, size_t width, bool zeros) {
    if (text.size() >= width) return text;
    const size_t fill = width - text.size();
    if (!zeros) return std::string(fill, ' ') + text;
    // Zeros go after a sign.
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    // For "%05d" with -42: the text is "-42", the fill is 2 and the sign is 1, giving "-0042".
    return text.insert(sign, fill, '0');
}

}  // namespace

std::string KVFormatText(const std::string& format, const std::vector<KVFormatArgument>& arguments) {
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        bool zeros = false;
        if (j < format.size() && format[j] == '0') {
            zeros = true;
            ++j;
        }
        size_t width = 0;
        // Reading stops once width reaches 1000, so a five-digit width such as %10000d leaves a
        // digit where the letter belongs, and the whole spec is then written as plain text.
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && width < 1000)
            width = width * 10 + static_cast<size_t>(format[j++] - '0');
        while (j < format.size() && format[j] == 'l') ++j;
        const char conversion = j < format.size() ? format[j] : '\0';
        const bool number = conversion == 'd' || conversion == 'i' || conversion == 'u';
        const bool text = conversion == 's' || conversion == '@';
        // A % at the very end gives the conversion '\0'. Because i is not advanced here, the flag,
        // digits and letter after the % are copied as ordinary characters by later turns of the
        // loop.
        if (!number && !text) {
            out += '%';  // not a conversion: written as it stands
            continue;
        }
        i = j;
        // The spec is consumed even when no value is left, so it writes nothing.
        if (next >= arguments.size()) continue;
        const KVFormatArgument& argument = arguments[next++];
        std::string value = std::holds_alternative<int64_t>(argument) ? std::to_string(std::get<int64_t>(argument))
                                                                      : std::get<std::string>(argument);
        // The 0 flag pads only numbers; a text under %05s is padded with spaces.
        out += padded(std::move(value), width, zeros && number);
    }
    return out;
}
