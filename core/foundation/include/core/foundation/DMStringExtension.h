// String extensions: file-name keys, decoders, dates, URL encoding, media names,
// tokens and PPD values. Strings are UTF-8. Decoders never read outside their input
// and give nullopt on malformed input.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// The upper-case hexadecimal form of the key's bytes; the empty key gives "_".
std::string com_qz_kpw_treatKeyStringAsFileName(std::string_view key);
// The inverse; "_" gives ""; nullopt for a name that is not hexadecimal UTF-8.
std::optional<std::string> com_qz_kpw_treatFileNameStringAsKey(std::string_view fileName);

// Strict base-64: white space skipped anywhere; "=" only after the 2nd or 3rd
// character of a group, with "==" completed after the 2nd; only white space after
// the padding; unused bits of a padded group must be zero; a group left incomplete
// without padding fails. "" gives empty data.
std::optional<platform::Data> com_qz_kpw_dataDecodedWithBase64(std::string_view text);
// Pairs of hexadecimal digits (either case); an odd last character is ignored; fewer
// than two characters give empty data; any other character gives nullopt.
std::optional<platform::Data> com_qz_kpw_dataFromHexadecimalRepresentation(std::string_view text);
// Upper-case hexadecimal form of the bytes.
std::string com_qz_kpw_hexadecimalRepresentationString(std::string_view text);
// UTF-8 text from hexadecimal digits; nullopt for bad digits or bad UTF-8.
std::optional<std::string> com_qz_kpw_stringFromHexadecimalRepresentation(std::string_view text);
// "#rrggbb" to {r, g, b}, each byte / 255. nullopt unless 7 characters starting with
// "#", or when a pair does not start with a hexadecimal digit.
std::optional<std::array<float, 3>> com_qz_kpw_RGBFromHexadecimalRepresentation(std::string_view text);
// Percent-encodes every byte that is not a letter, digit, one of -_.!~*'() or "$";
// i.e. also the reserved characters ;/?:@&=+, . Malformed UTF-8 is returned as is.
std::string com_qz_kpw_stringByEncodingToURLNotation(std::string_view text);

// Parses with a calendar format (%Y %y %m %d %e %H %I %M %S %F %p %b %B %a %A %j %z %Z %%);
// the whole text must match. Without a zone the system time zone applies.
std::optional<platform::Date> com_qz_kpw_dateUsingFormat(std::string_view text, std::string_view format);
// "%Y-%m-%dT%H:%M:%S.%z", else "%Y-%m-%dT%H:%M:%S" read as UTC.
std::optional<platform::Date> com_qz_kpw_dateUsingAlternateFormatsWithTimeZone(std::string_view text);
// The first that parses of "yyyy-MM-dd'T'HH:mm:ss.SZZZZZ", "yyyy-MM-dd'T'HH:mm:ssZZZZZ",
// "yyyy-MM-dd'T'HH:mm:ss.S", "yyyy-MM-dd'T'HH:mm:ss", "HH:mm:ss", "HH:mm:ss.S"; forms
// without a zone are read in the system time zone (times alone on 1970-01-01).
std::optional<platform::Date> com_qz_kpw_fetchDate(std::string_view text);
// Drops a zone suffix (from the first "Z" on; else a trailing "+hh:mm"/"-hh:mm" of 6
// characters when the text is longer than 6), then com_qz_kpw_fetchDate.
std::optional<platform::Date> com_qz_kpw_fetchDateIgnoringTimeZone(std::string_view text);

// Removes leading and trailing characters (code points) that occur in set.
std::string com_qz_kpw_trimCharactersInSet(std::string_view text, std::string_view set);
std::uint64_t com_qz_kpw_MD5Hash(std::string_view text);
bool com_qz_kpw_isIPv4Adress(std::string_view text);          // contains "."
bool com_qz_kpw_isIPv6Adress(std::string_view text);          // contains ":"
bool com_qz_kpw_isIPv6LinkLocalAdress(std::string_view text); // upper-cased starts with "FE80::"
// True when every character is a letter or digit (Unicode); "" is true.
bool com_qz_kpw_isAlphanumericString(std::string_view text);
// A self-describing media name: class "_" name "_" width "x" length units, e.g.
// "na_letter_8.5x11in". Outputs may be null. False when the name does not match.
bool com_qz_kpw_scanMediaWidth(std::string_view text, float* width, float* length, std::string* units);
// "a=1;b=2" to {"a": "1", "b": "2"}; tokens without exactly one "=" are skipped;
// nullopt when no pair results.
std::optional<platform::Dictionary> com_qz_kpw_dictionaryFromTokens(std::string_view text);
// The first character upper-cased, the rest unchanged.
std::string com_qz_kpw_capitalizedString(std::string_view text);
// The value of one PPD line ending in one line-end character: `*Attr: "value"\n` or
// `*Attr: value\n`; nullopt when the attribute is missing or the line too short.
std::optional<std::string> com_qz_kpw_valueForPPDAttribute(std::string_view line, std::string_view attribute);

DM_EXPORT_END
