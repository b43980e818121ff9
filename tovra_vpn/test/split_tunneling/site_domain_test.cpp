// What the add-site dialog accepts and what it stores.
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/site_domain.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

TEST(SiteDomainTest, EntriesReduceToABareDomainOrAreRefused) {
    struct Case {
        const char* entry;
        bool accepted;
        const char* stored;  // the normalised form, also when refused
    };
    const Case cases[] = {
        {"  HTTPS://www.Example.com/path?x=1  ", true, "example.com"},
        {"example.com", true, "example.com"},
        {"http://example.com", true, "example.com"},
        {"example.com:8080", false, "example.com:8080"},
        {"example.com?x", false, "example.com?x"},
        {"example.com#top", false, "example.com#top"},
        {"example.com/x:8080", true, "example.com"},
        {"localhost", false, "localhost"},
        {"www.example", false, "example"},
        {"-a.com", false, "-a.com"},
        {"a-.com", false, "a-.com"},
        {"example.com.", false, "example.com."},
        {"my_site.com", false, "my_site.com"},
        {"пример.рф", false, "пример.рф"},
        {"bücher.de", false, "bücher.de"},
        {"xn--e1afmkfd.xn--p1ai", true, "xn--e1afmkfd.xn--p1ai"},
        {"1.2.3.4", true, "1.2.3.4"},
        {"www.www.example.com", true, "www.example.com"},
        {"https://https://example.com", false, "https:"},
        {"//example.com", false, ""},
        {"ftp://example.com", false, "ftp:"},
        {"a--b.example-site.co.uk", true, "a--b.example-site.co.uk"},
        {"", false, ""},
        {"   ", false, ""},
    };
    // Both functions get the raw entry, so _looksLikeDomain has to judge the reduced form: a full
    // URL with a path is accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(_normalizeDomain(QString::fromUtf8(c.entry)), QString::fromUtf8(c.stored)) << c.entry;
        EXPECT_EQ(_looksLikeDomain(QString::fromUtf8(c.entry)), c.accepted) << c.entry;
    }
}

}  // namespace
}  // namespace tovra
