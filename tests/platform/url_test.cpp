#include "palomir/url.hpp"

#include <gtest/gtest.h>

using namespace palomir;

namespace {

std::string orDash(const std::optional<std::string>& part) { return part.value_or("-"); }

// The parts in one line, "|" between them, "-" for one that is absent:
// scheme, user, password, host, port, path, raw path, query, last path
// component, path extension.
std::string partsOf(const Url& url) {
    const auto port = url.port() ? std::to_string(*url.port()) : "-";
    return url.scheme() + "|" + orDash(url.user()) + "|" + orDash(url.password()) + "|" + url.host() + "|" + port +
           "|" + url.path() + "|" + url.rawPath() + "|" + orDash(url.query()) + "|" + url.lastPathComponent() + "|" +
           url.pathExtension();
}

}  // namespace

TEST(Url, TakesTheUrlApart) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:p%40ss@Host.example:8443/a%20b/c.tar.gz#top",
         "https|user|p@ss|Host.example|8443|/a b/c.tar.gz|/a%20b/c.tar.gz|-|c.tar.gz|gz"},
        {"https://u@h.example/api/services/?", "https|u|-|h.example|-|/api/services/|/api/services/||services|"},
        {"http://[::1]:8080/img/chevron.png?s=2",
         "http|-|-|[::1]|8080|/img/chevron.png|/img/chevron.png|s=2|chevron.png|png"},
        {"mailto:a%40b@c.example?subject=Hi",
         "mailto|-|-||-|a@b@c.example|a%40b@c.example|subject=Hi|a@b@c.example|example"},
        {"//u:p@[::1]:81/x.png#f", "|u|p|[::1]|81|/x.png|/x.png|-|x.png|png"}};
    for (const auto& [text, parts] : cases) {
        const auto url = Url::parseReference(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(partsOf(*url), parts);
    }
}

// Which reader takes which form: the fetchable "scheme://" form, any
// absolute URI, any URI reference; the texts are grouped by that outcome.
// (Bytes no URL holds as written, such as spaces, controls, NUL, non-ASCII
// and <>"{}|\^`, are refused wherever the URL fuzz target puts them.)
TEST(Url, EachReaderTakesItsForms) {
    const std::vector<std::string> refused{"", "1http://digit.example", "://no-scheme.example", "http://a.example/%zz",
                                           "http://a.example/%4", "http://a.example:8x/", "http://[::g]/",
                                           "http://a@b@c.example/", "x#a#b", "http://h/a[", "http://h/a]"};
    const std::tuple<bool, bool, bool, std::vector<std::string>> groups[] = {
        {true, true, true, {"https://a.example/x?q#f", "myapp://open/item"}},
        {false, true, true, {"mailto:help@example.com", "tel:+1-555-0100", "urn:isbn:0451450523", "myapp:x",
                             "http:/one-slash.example", "http://[v7.a:b]/", "http://a.example:99999/"}},
        {false, false, true, {"relative/path", "/absolute/path", "//host.example/x", "?q=1", "#top", "a/b:c"}},
        {false, false, false, refused}};
    for (const auto& [fetchable, absolute, reference, texts] : groups) {
        for (const auto& text : texts) {
            EXPECT_EQ(Url::parse(text).has_value(), fetchable) << text;
            EXPECT_EQ(Url::parseAbsolute(text).has_value(), absolute) << text;
            const auto url = Url::parseReference(text);
            EXPECT_EQ(url ? url->absoluteString() : "refused", reference ? text : "refused");
        }
    }
}

TEST(Url, QueryItemsAreDecodedInOrderAndKeepPlusSigns) {
    const auto url = Url::parse("https://h.example/p?b=2&a=x%20y&flag&c=1+1&&e=");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->queryItems(), (std::vector<Url::QueryItem>{{"b", "2"}, {"a", "x y"}, {"flag", {}}, {"c", "1+1"}, {"e", ""}}));
}
