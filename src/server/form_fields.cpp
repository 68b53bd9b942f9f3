#include "server/form_fields.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace velkar::server {

std::variant<Fields, std::string> DecodeForm(std::string_view encoded)
{
    Fields fields;
    if (encoded.empty()) {
        return fields;
    }
    // Boost.URL 1.81 reads the query up to a NUL (strlen), past the end of
    // a view into a request's target: parse a copy that ends with one.
    const std::string text(encoded);
    const auto parsed = boost::urls::parse_query(boost::urls::string_view(text.data(), text.size()));
    if (!parsed) {
        return std::string("the form is not URL-encoded");
    }
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    try {
        for (const auto& param : boost::urls::params_view(parsed->buffer(), options)) {
            if (param.key.empty() && !param.has_value) {
                continue;  // "a=1&&b=2"
            }
            if (!fields.emplace(param.key, param.value).second) {
                return "field " + param.key + " given twice";
            }
        }
    } catch (const std::exception&) {
        return std::string("the form is not URL-encoded");
    }
    return fields;
}

}  // namespace velkar::server
