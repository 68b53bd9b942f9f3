#include "server/form_fields.h"

#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

namespace velkar::server {

std::variant<Fields, std::string> DecodeForm(std::string_view encoded)
{
    Fields fields;
    if (encoded.empty()) {
        return fields;
    }
    // Boost.URL 1.81's query iterator reads a value up to the text's NUL, not
    // to the end of the view: it gets a string of its own, NUL after its end.
    const std::string text(encoded);
    const auto parsed = boost::urls::parse_query(text);
    if (!parsed) {
        return std::string("the form is not URL-encoded");
    }
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    for (const auto& param : *parsed) {
        if (param.key.empty() && !param.has_value) {
            continue;  // "a=1&&b=2"
        }
        std::string key = param.key.decode(options);
        if (!fields.emplace(key, param.has_value ? param.value.decode(options) : std::string()).second) {
            return "field " + key + " given twice";
        }
    }
    return fields;
}

}  // namespace velkar::server
