#include "palomir/url.hpp"

#include <gtest/gtest.h>

using namespace palomir;

namespace {

struct UrlCase {
    std::string text;
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string rawPath;
    std::optional<std::string> query;
    std::string lastPathComponent;
    std::string pathExtension;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.text; }

class UrlParts : public ::testing::TestWithParam<UrlCase> {};
class UrlRefusal : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(UrlParts, TakesTheUrlApart) {
    const auto& c = GetParam();
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->rawPath(), c.rawPath);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->lastPathComponent(), c.lastPathComponent);
    EXPECT_EQ(url->pathExtension(), c.pathExtension);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, UrlParts,
    ::testing::Values(
        UrlCase{"http://a.example", "http", {}, {}, "a.example", {}, "", "", {}, "", ""},
        UrlCase{"http://a.example/", "http", {}, {}, "a.example", {}, "/", "/", {}, "", ""},
        UrlCase{"https://user:p%40ss@Host.example:8443/a%20b/c.tar.gz#top", "https", "user", "p@ss", "Host.example",
                8443, "/a b/c.tar.gz", "/a%20b/c.tar.gz", {}, "c.tar.gz", "gz"},
        UrlCase{"https://u@h.example/api/services/?", "https", "u", {}, "h.example", {}, "/api/services/",
                "/api/services/", "", "services", ""},
        UrlCase{"http://127.0.0.1:0/x/./y/../z", "http", {}, {}, "127.0.0.1", 0, "/x/./y/../z", "/x/./y/../z", {},
                "z", ""},
        UrlCase{"http://[::1]:8080/img/chevron.png?s=2", "http", {}, {}, "[::1]", 8080, "/img/chevron.png",
                "/img/chevron.png", "s=2", "chevron.png", "png"}));

TEST_P(UrlRefusal, RefusesText) { EXPECT_FALSE(Url::parse(GetParam()).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Refused, UrlRefusal,
    ::testing::Values("", "relative/path", "/absolute/path", "//host.example/x", "http:/one-slash.example",
                      "http:no-slash.example", "://no-scheme.example", "1http://digit.example",
                      "http://exa mple.com/", "http://a.example/\t", "http://a.example/\x7f", "http://a.example/\xc3\xa9",
                      "http://a.example/<x>", "http://a.example/\"q\"", "http://a.example/{x}", "http://a.example/a|b",
                      "http://a.example/a\\b", "http://a.example/a^b", "http://a.example/`x`", "http://a.example:99999/",
                      "http://a.example/%zz", "http://a.example/%4", " http://a.example/"));

TEST(Url, QueryItemsAreDecodedInOrderAndKeepPlusSignsAndEqualityFollowsTheText) {
    const auto url = Url::parse("https://h.example/p?b=2&a=x%20y&flag&c=1+1&&e=");
    ASSERT_TRUE(url.has_value());
    using Item = Url::QueryItem;
    EXPECT_EQ(url->queryItems(), (std::vector<Item>{{"b", "2"}, {"a", "x y"}, {"flag", {}}, {"c", "1+1"}, {"e", ""}}));
    EXPECT_TRUE(Url::parse("https://h.example/p")->queryItems().empty());
    EXPECT_EQ(Url::parse("https://h.example/a"), Url::parse("https://h.example/a"));
    EXPECT_NE(Url::parse("https://h.example/a"), Url::parse("https://H.example/a"));
}
