#include "client_cli/launcher/linux/page.h"

#include "client_cli/ui/app_icon.h"

#include <gtest/gtest.h>

#include <string>

namespace telvo::launcher_web {
namespace {

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.bytes), c.encoded) << c.encoded;
  auto long_text = base64(std::string(60, 'a'));
  EXPECT_EQ(long_text.size(), 80u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
  EXPECT_EQ(long_text.substr(0, 8), "YWFhYWFh");
}

TEST(RenderPage, FillsEveryPlaceholderWithItsImageOrVersion) {
  std::string page = render_page();
  for (const char* placeholder : {"/*__APPBAR_IMAGE__*/", "/*__LOGO_IMAGE__*/", "/*__APP_VERSION__*/", "/*__EYE_IMAGE__*/"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(page.find("data:image/png;base64," + base64(ui::app_icon_png()) + "\""), std::string::npos);
  EXPECT_NE(page.find("data:image/jpeg;base64,/9j/"), std::string::npos);  // a JPEG starts FF D8 FF
  EXPECT_NE(page.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_NE(page.find(">v0.2.5<"), std::string::npos);
  EXPECT_NE(page.find("window.__telvoUpdate"), std::string::npos);
}

}  // namespace
}  // namespace telvo::launcher_web
