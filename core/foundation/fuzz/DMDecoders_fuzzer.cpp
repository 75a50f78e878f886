// Fuzzes Core's text decoders: base-64, hexadecimal, colours, dates, PPD lines, media
// names, tokens, data-store paths and XML documents. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/foundation/DMDataExtension.h"
#include "core/foundation/DMDataStoreStringExtension.h"
#include "core/foundation/DMStringExtension.h"
#include "core/foundation/DMXMLExtension.h"

// Hands the bytes after the first to one group of decoders per run. Most results are thrown away,
// so those decoders are tested only for crashing, hanging or tripping a sanitizer; the base-64 and
// hexadecimal cases also check a round trip and abort on a mismatch. Nothing is kept between
// calls, so one input is enough to repeat a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    // A one-byte input gives an empty text, which the decoders must accept. The view is not
    // NUL-terminated and may hold NULs, so they must go by its length.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Remainders 0 to 10 have their own cases and 11 falls to default: a first byte of 14 runs
    // case 2, and 23 runs default.
    switch (selector % 12) {
        case 0:
            if (auto bytes = com_qz_kpw_dataDecodedWithBase64(text)) {
                // What decodes must encode back to the same bytes.
                if (com_qz_kpw_dataDecodedWithBase64(com_qz_kpw_base64String(*bytes)) != bytes) std::abort();
            }
            break;
        case 1:
            if (auto bytes = com_qz_kpw_dataFromHexadecimalRepresentation(text)) {
                // Compares the decoded bytes rather than the text, since different spellings, such
                // as upper and lower case digits, can stand for the same bytes.
                if (com_qz_kpw_dataFromHexadecimalRepresentation(com_qz_kpw_hexadecimalRepresentationString(*bytes)) != bytes)
                    std::abort();
            }
            (void)com_qz_kpw_stringFromHexadecimalRepresentation(text);
            (void)com_qz_kpw_treatFileNameStringAsKey(text);
            break;
        case 2:
            (void)com_qz_kpw_RGBFromHexadecimalRepresentation(text);
            (void)com_qz_kpw_stringByEncodingToURLNotation(text);
            break;
        case 3:
            (void)com_qz_kpw_fetchDate(text);
            (void)com_qz_kpw_fetchDateIgnoringTimeZone(text);
            (void)com_qz_kpw_dateUsingAlternateFormatsWithTimeZone(text);
            break;
        case 4: {
            // format and text split at the first NUL
            const auto nul = text.find('\0');
            // The format comes first in the input but second in the call: "yyyy", NUL, "2024"
            // passes "2024" as the text and "yyyy" as the format. Input without a NUL is skipped.
            if (nul != std::string_view::npos) (void)com_qz_kpw_dateUsingFormat(text.substr(nul + 1), text.substr(0, nul));
            break;
        }
        case 5: {
            const auto colon = text.find(':');
            // Takes the name between the first character and the colon, so that lookups often
            // match: "*PageSize: A4" has its colon at 9 and gives the 8 characters "PageSize". A
            // colon at 0 gives an empty name, avoiding a length of -1 that would wrap round; with
            // no colon the whole text is the name.
            const auto attribute = colon == std::string_view::npos ? text : text.substr(1, colon > 0 ? colon - 1 : 0);
            (void)com_qz_kpw_valueForPPDAttribute(text, attribute);
            break;
        }
        case 6: {
            float w;
            float l;
            std::string units;
            (void)com_qz_kpw_scanMediaWidth(text, &w, &l, &units);
            break;
        }
        case 7:
            (void)com_qz_kpw_dictionaryFromTokens(text);
            break;
        case 8:
            (void)com_qz_kpw_dataStoreKeyList(text);
            (void)com_qz_kpw_dataStoreDomainName(text);
            break;
        case 9: {
            // The function takes a pointer to a std::string, so the view is copied, with its
            // length and any embedded NULs kept.
            const std::string xml(text);
            platform::Error error;
            (void)com_qz_kpw_DocumentWithXMLString(&xml, &error);
            break;
        }
        case 10:
            (void)com_qz_kpw_trimCharactersInSet(text, " \t\xC2\xA0");
            (void)com_qz_kpw_capitalizedString(text);
            (void)com_qz_kpw_isAlphanumericString(text);
            break;
        default:
            (void)com_qz_kpw_hexadecimalRepresentationString(text);
            (void)com_qz_kpw_MD5Hash(text);
            break;
    }
    // libFuzzer expects 0 from a normal run; failures are reported by aborting, not through this
    // value.
    return 0;
}
