// The file manager's local API: its records, its token check, the HTTP
// server between curl and two joined engines, and the actions.
#include "client_cli/file_manager/actions.h"
#include "client_cli/file_manager/api.h"
#include "client_cli/file_manager/request.h"
#include "client_cli/file_manager/tests/support/joined_engines.h"
#include "auxiliary/files/names.h"
#include "runtime/files/files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telvo::file_browser {
namespace {

using namespace telvo::file_browser::testing;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// Feeds parse_request both accepted forms and near misses. A body that is valid JSON but no
// request must give NotARequest, and text that is not JSON must give Malformed; the server tests
// below see these as status 422 and 400.
TEST(FileApiRequest, ReadsObjectAndArrayForms) {
  struct Case {
    const char* body;
    bool ok;
    const char* action;
    std::uint32_t offset;
  };
  // The offset must fit 32 bits: 4294967295 passes and 4294967296 does not. Unknown keys are
  // ignored, yet a repeated key is refused even if unknown, like "x". An array may stop early, as
  // ["status"] does, but not be empty or hold an eleventh item.
  const Case cases[] = {
      {R"({"action":"status"})", true, "status", 0},
      {R"({"action":"status","extra":{"a":1}})", true, "status", 0},
      {R"(["status"])", true, "status", 0},
      {R"(["operation","/p","d","n",true,["a"],"list","t",true,7])", true, "operation", 7},
      {R"({"offset":4294967295,"action":"local"})", true, "local", 4294967295u},
      {R"([])", false, "", 0},
      {R"(["a","","","",false,[],"","",false,0,"eleventh"])", false, "", 0},
      {R"({"path":"/"})", false, "", 0},
      {R"({"action":"status","offset":-1})", false, "", 0},
      {R"({"action":"status","offset":4294967296})", false, "", 0},
      {R"({"action":"status","offset":1.5})", false, "", 0},
      {R"({"action":"status","path":null})", false, "", 0},
      {R"({"action":"status","action":"local"})", false, "", 0},
      {R"({"action":"status","x":1,"x":2})", false, "", 0},
      {R"({"action":"status","reveal":"a"})", false, "", 0},
      {R"({"action":"status","replace":1})", false, "", 0},
      {R"("status")", false, "", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    // A refused body has no action or offset to compare, so the table leaves those columns blank
    // for it.
    if (!c.ok) {
      EXPECT_EQ(r.error().fault, RequestFault::NotARequest) << c.body;
      continue;
    }
    EXPECT_EQ(r->action, c.action);
    EXPECT_EQ(r->offset, c.offset);
  }
  // Fixes the order of the array form: action, path, directory, name, replace, reveal, operation,
  // target, remote, offset. The text values differ from one another, so two swapped fields would
  // show up.
  auto full = parse_request(R"(["operation","/p","d","n",true,["a","b"],"list","t",true,7])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, "/p");
  EXPECT_EQ(full->directory, "d");
  EXPECT_EQ(full->name, "n");
  EXPECT_TRUE(full->replace);
  EXPECT_EQ(full->reveal, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->operation, "list");
  EXPECT_EQ(full->target, "t");
  EXPECT_TRUE(full->remote);

  // The third text has a complete object followed by a stray character, which must spoil the whole
  // body.
  for (const char* broken : {"{", "", "{\"action\":\"status\"} x", "nul"}) {
    auto r = parse_request(broken);
    ASSERT_FALSE(r) << broken;
    EXPECT_EQ(r.error().fault, RequestFault::Malformed) << broken;
  }
}

TEST(FileApiRequest, ReadsEntries) {
  auto list = parse_entries(R"([{"name":"a","size":3,"directory":false,"modified":9},)"
                            R"({"directory":true,"name":"b","size":0,"other":1},["c",5,false],["d",0,true,4]])");
  ASSERT_TRUE(list) << list.error().message();
  // "b" and "c" carry no modification time and get 0. The object form ignores the unknown key
  // "other", and the array form takes three or four items.
  EXPECT_EQ(*list, (std::vector<Entry>{{"a", 3, false, 9}, {"b", 0, true, 0}, {"c", 5, false, 0}, {"d", 0, true, 4}}));
  // In turn: too few items, too many, a missing "directory", a repeated key, a negative size, and
  // an object in place of the list.
  for (const char* bad : {R"([["a",1]])", R"([["a",1,false,2,3]])", R"([{"name":"a","size":1}])",
                          R"([{"name":"a","size":1,"directory":false,"name":"b"}])", R"([{"name":"a","size":-1,"directory":false}])",
                          R"({"name":"a"})"}) {
    EXPECT_FALSE(parse_entries(bad)) << bad;
  }
}

TEST(FileApiCheck, OnlyTheExactTokenOriginAndHostPass) {
  FileApiState state;
  state.token = std::string(64, 'a');
  state.origin = "http://127.0.0.1:4000";
  const std::string good = "Bearer " + state.token;
  const std::optional<std::string> host = "127.0.0.1:4000";
  struct Case {
    std::optional<std::string> authorization;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool served;
  };
  // A missing Origin is accepted, but one that is present must match exactly, so an empty Origin
  // fails. The token cases differ from the good header by one detail: letter case, a space, a tab,
  // one character less, or another last character at the same length.
  const Case cases[] = {
      {good, std::nullopt, host, true},
      {good, "http://127.0.0.1:4000", host, true},
      {good, "http://localhost:4000", host, false},
      {good, "http://127.0.0.1:4001", host, false},
      {good, "", host, false},
      {std::nullopt, std::nullopt, host, false},
      {"bearer " + state.token, std::nullopt, host, false},
      {good + " ", std::nullopt, host, false},
      {" " + good, std::nullopt, host, false},
      {"Bearer " + std::string(63, 'a'), std::nullopt, host, false},
      {"Bearer " + std::string(63, 'a') + "b", std::nullopt, host, false},
      {good + "\x01", std::nullopt, host, false},
      {"Bearer\t" + state.token, std::nullopt, host, false},
      // The Host names the listener exactly: a name that resolves to the
      // loopback address (a rebinding page) or another port is refused.
      {good, std::nullopt, std::nullopt, false},
      {good, std::nullopt, "localhost:4000", false},
      {good, std::nullopt, "evil.example:4000", false},
      {good, std::nullopt, "127.0.0.1", false},
      {good, std::nullopt, "127.0.0.1:4001", false},
      {good, std::nullopt, "127.0.0.1:4000 ", false},
      {good, "http://127.0.0.1:4000", "localhost:4000", false},
  };
  for (const auto& c : cases) {
    // These views point into the strings of c, which outlive the call. An absent header stays
    // nullopt, which check_request must tell apart from an empty one.
    std::optional<std::string_view> a, o, h;
    if (c.authorization) a = *c.authorization;
    if (c.origin) o = *c.origin;
    if (c.host) h = *c.host;
    EXPECT_EQ(check_request(a, o, h, state), c.served)
        << (c.authorization ? *c.authorization : "(none)") << " / " << (c.origin ? *c.origin : "(none)") << " / "
        << (c.host ? *c.host : "(none)");
  }
}

TEST(FileApiPeerOwner, FindsThePeersSocketInTheTable) {
  // 127.0.0.1:40000 (the peer, uid 1001) connected to 127.0.0.1:8080 (the
  // server, uid 1000); the server's accepted socket is the second line; a
  // third user's connection to another port is the third.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
      "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 12 1\n"
      "   2: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 13 1\n"
      "   3: 0200007F:9C41 0100007F:1F91 01 00000000:00000000 00:00000000 00000000  1002        0 14 1\n";
  const std::uint32_t one = 0x7F000001;
  struct Case {
    LoopbackPair pair;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {{one, 40000, one, 8080}, 1001},
      {{0x7F000002, 40001, one, 8081}, 1002},
      {{one, 40001, one, 8080}, std::nullopt},       // no such connection
      {{one, 8080, one, 40000}, 1000},               // the other direction is the server's own socket
      {{0x7F000002, 40000, one, 8080}, std::nullopt},  // same ports, another address
  };
  for (const auto& c : cases) {
    // The pair names the peer first, so it must match a row whose local address is the peer's. For
    // 40000 -> 8080 that is row 2 with uid 1001; row 1 is the same connection seen from the
    // server.
    EXPECT_EQ(find_peer_owner(table, c.pair), c.owner) << c.pair.peer_port << " -> " << c.pair.local_port;
  }
  // Addresses and ports match here, so the missing owner comes from the uid column, which holds no
  // number. An empty table likewise gives no owner.
  EXPECT_EQ(find_peer_owner("   0: 0100007F:9C40 0100007F:1F90 01 x x x nouid\n", {one, 40000, one, 8080}),
            std::nullopt);
  EXPECT_EQ(find_peer_owner("", {one, 40000, one, 8080}), std::nullopt);
}

TEST(FileApiLocations, PathOrderPutsAParentBeforeWhatIsBelowIt) {
  // Nine paths go in and eight come out, because "/home/u/" and "/home/u" count as one. Letter
  // case decides only between otherwise equal names: "documents" follows "Documents" and still
  // precedes "Downloads", which a plain byte order would put first.
  auto sorted = sort_locations({"/home/u/Downloads/Telvo", "/home/u/documents", "/", "/home/u/", "/home/u/Desktop",
                                "/home/u", "/home/uz", "/home/u/Downloads", "/home/u/Documents"});
  std::vector<std::string> texts;
  for (const auto& p : sorted) texts.push_back(p.string());
  EXPECT_EQ(texts, (std::vector<std::string>{"/", "/home/u", "/home/u/Desktop", "/home/u/Documents",
                                             "/home/u/documents", "/home/u/Downloads", "/home/u/Downloads/Telvo",
                                             "/home/uz"}));
}

TEST(FileApiLocations, LossyTextReplacesBrokenSequences) {
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, written EF BF BD. The literal is split
  // in two because "b" is a hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The valid pair C3 A9 is kept, while the lone C3 at the end, which lacks its second byte, is
  // replaced.
  EXPECT_EQ(lossy_utf8("\xC3\xA9t\xC3"), "\xC3\xA9t\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("plain"), "plain");
}

// Joins two engines over a pair of temporary folders and calls the API through curl. Host files
// are written before the engines are created.
class FileApiServerTest : public ::testing::Test {
protected:
  FileApiServerTest() {
    std::filesystem::create_directories(host_dir_.path() / "docs" / "deep");
    write_file(host_dir_.path() / "docs" / "remote.txt", "from the host");
    engines_ = std::make_unique<JoinedEngines>(host_dir_.path(), local_dir_.path());
  }

  std::string url() const { return engines_->origin() + "/api"; }
  std::string bearer() const { return "Authorization: Bearer " + engines_->token(); }
  HttpReply call(const nlohmann::json& body) {
    return curl_post(url(), body.dump(), {bearer(), "Content-Type: application/json"});
  }
  // Status 200 alone does not mean the action worked, since action errors arrive with 200 as well;
  // callers look for "error" in the returned object.
  nlohmann::json call_ok(const nlohmann::json& body) {
    HttpReply r = call(body);
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body);
  }

  TempDir host_dir_;
  TempDir local_dir_;
  // Declared after the folders, so it is destroyed before them and the engines are gone when the
  // folders go. The pointer lets the constructor body prepare the host files first.
  std::unique_ptr<JoinedEngines> engines_;
};

TEST_F(FileApiServerTest, TheTokenGuardsEveryCall) {
  EXPECT_EQ(engines_->token().size(), 64u);
  // The generated token uses lower-case digits, and check_request compares it exactly.
  EXPECT_EQ(engines_->token().find_first_not_of("0123456789abcdef"), std::string::npos);

  HttpReply refused = curl_post(url(), R"({"action":"status"})", {"Content-Type: application/json"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(nlohmann::json::parse(refused.body),
            nlohmann::json({{"error", "This file manager belongs to another session. Reopen it from Files."}}));
  // The no-store header belongs to replies of served calls; a refusal comes without it.
  EXPECT_EQ(refused.headers.count("cache-control"), 0u);

  HttpReply served = call({{"action", "status"}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers["cache-control"], "no-store");
  EXPECT_EQ(served.headers["content-type"], "application/json");
  // Keys in ascending byte order, exactly as the object's sorted dump.
  EXPECT_EQ(served.body, nlohmann::json::parse(served.body).dump());
  EXPECT_LT(served.body.find("\"browser_generation\""), served.body.find("\"busy\""));
  EXPECT_LT(served.body.find("\"revision\""), served.body.find("\"status\""));

  HttpReply localhost = curl_post(url(), R"({"action":"status"})",
                                  {bearer(), "Content-Type: application/json",
                                   "Origin: http://localhost:" + engines_->origin().substr(17)});
  EXPECT_EQ(localhost.status, 401);
  HttpReply same_origin = curl_post(url(), R"({"action":"status"})",
                                    {bearer(), "Content-Type: application/json", "Origin: " + engines_->origin()});
  EXPECT_EQ(same_origin.status, 200);
  // Only the first Authorization header counts.
  HttpReply second = curl_post(url(), R"({"action":"status"})",
                               {"Authorization: Bearer wrong", bearer(), "Content-Type: application/json"});
  EXPECT_EQ(second.status, 401);
}

TEST_F(FileApiServerTest, BodiesAreCheckedBeforeTheToken) {
  struct Case {
    std::string path;
    std::string method;
    std::string body;
    std::vector<std::string> headers;
    int status;
  };
  const std::string json = "Content-Type: application/json";
  // The same size of text inside a well-formed request with a valid token, so that neither the
  // JSON nor the token can be the reason for the 413.
  const std::string big = R"({"action":"status","path":")" + std::string(524289, 'x') + "\"}";
  // The cases without a token expect 413, 415, 400 or 422 and not 401, which shows that size,
  // content type and body are judged first. The last case allows a charset after the media type
  // and an unknown key in the body.
  const Case cases[] = {
      {"/api", "POST", std::string(524289, ' '), {json}, 413},
      {"/api", "POST", big, {json, bearer()}, 413},
      {"/api", "POST", R"({"action":"status"})", {}, 415},
      {"/api", "POST", R"({"action":"status"})", {"Content-Type: text/plain", bearer()}, 415},
      {"/api", "POST", "{", {json}, 400},
      {"/api", "POST", R"({"path":"x"})", {json}, 422},
      {"/api", "POST", R"({"action":"status","offset":-1})", {json, bearer()}, 422},
      {"/api", "GET", "", {json, bearer()}, 405},
      {"/other", "POST", R"({"action":"status"})", {json, bearer()}, 404},
      {"/api", "POST", R"(["status"])", {json, bearer()}, 200},
      {"/api", "POST", R"({"action":"status","mine":true})", {"Content-Type: application/json; charset=utf-8", bearer()}, 200},
  };
  for (const auto& c : cases) {
    HttpReply r = curl_post(engines_->origin() + c.path, c.body, c.headers, c.method);
    // Only the first 60 characters are printed, as two of the bodies exceed half a megabyte.
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.method << " " << c.body.substr(0, 60);
  }
}

TEST_F(FileApiServerTest, ActionErrorsAreOrdinaryReplies) {
  struct Case {
    nlohmann::json body;
    std::string error;
  };
  // The expected text is taken from the validator itself, so the test holds when its wording
  // changes.
  const std::string bad_name = files::validate_filename("a:b").error().text();
  // Action names are matched by case, so "Status" is unknown. The third case gives neither folder
  // yet expects the name error, which shows that names are checked before the host folder is asked
  // for. "\\\\server" is two backslashes and a server name, with no share opened.
  const Case cases[] = {
      {{{"action", "Status"}}, "Unknown file manager action"},
      {{{"action", "copy"}, {"name", "a.txt"}, {"target", "a.txt"}, {"path", local_dir_.path()}},
       "Open an authorized host folder first"},
      {{{"action", "copy"}, {"name", "a:b"}, {"target", "a.txt"}}, bad_name},
      {{{"action", "copy"}, {"name", "a"}, {"target", ""}, {"directory", "docs"}},
       "Filename must contain 1\u2013200 UTF-8 bytes"},
      {{{"action", "send"}, {"name", "a.txt"}}, "Open a host folder first"},
      {{{"action", "download"}, {"name", "x"}, {"path", (local_dir_.path() / "nothing").string()}},
       "No such file or directory"},
      {{{"action", "browse"}, {"reveal", std::vector<std::string>(2001, "a")}}, "Too many files to reveal"},
      {{{"action", "browse"}, {"reveal", {"ok", "a:b"}}}, bad_name},
      {{{"action", "operation"}, {"path", "\\\\server"}, {"operation", "info"}},
       "Open a network share before performing file operations"},
  };
  for (const auto& c : cases) {
    HttpReply r = call(c.body);
    EXPECT_EQ(r.status, 200) << c.body.dump();
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"error", c.error}})) << c.body.dump().substr(0, 200);
  }
  write_file(local_dir_.path() / "file", "x");
  // The path exists but is a file, which gives another message than the missing path in the table
  // above.
  EXPECT_EQ(call_ok({{"action", "download"}, {"name", "x"}, {"path", (local_dir_.path() / "file").string()}}),
            nlohmann::json({{"error", "Choose a local folder"}}));
  // Cancelling with no transfer started is still answered with ok.
  EXPECT_EQ(call_ok({{"action", "cancel"}}), nlohmann::json({{"ok", true}}));
  // 2000 names are accepted where 2001 were refused above, which pins the limit from both sides.
  EXPECT_EQ(call_ok({{"action", "browse"}, {"reveal", std::vector<std::string>(2000, "a")}}).count("generation"), 1u);
}

TEST_F(FileApiServerTest, LocalListingsAndLocations) {
  std::filesystem::create_directories(local_dir_.path() / "Sub");
  write_file(local_dir_.path() / "b.txt", "12345");
  // Without a path the listing starts in the engine's local folder. The reply holds the canonical
  // path, so the expected value is made canonical as well in case the temporary folder is reached
  // through a link.
  nlohmann::json home = call_ok({{"action", "local"}});
  EXPECT_EQ(home["path"], std::filesystem::canonical(local_dir_.path()).string());
  EXPECT_EQ(home["parent"], std::filesystem::canonical(local_dir_.path()).parent_path().string());
  EXPECT_EQ(home["truncated"], false);
  EXPECT_EQ(home["entries"], nlohmann::json::parse(R"([{"directory":true,"name":"Sub","size":0},)"
                                                   R"({"directory":false,"name":"b.txt","size":5}])"));
  // The root has no folder above it, and the reply says so with null rather than by repeating "/".
  EXPECT_TRUE(call_ok({{"action", "local"}, {"path", "/"}})["parent"].is_null());

  nlohmann::json places = call_ok({{"action", "locations"}});
  ASSERT_TRUE(places["roots"].is_array());
  ASSERT_FALSE(places["roots"].empty());
  EXPECT_EQ(places["roots"][0], "/");
  std::vector<std::filesystem::path> roots;
  for (const auto& r : places["roots"]) roots.emplace_back(r.get<std::string>());
  // Sorting again must change nothing. As sort_locations also merges equal paths, this shows that
  // the roots hold no duplicates.
  EXPECT_EQ(sort_locations(roots), roots);
  EXPECT_NE(std::find(roots.begin(), roots.end(), local_dir_.path()), roots.end());
  EXPECT_FALSE(places["user"].get<std::string>().empty());

  nlohmann::json page = call_ok({{"action", "operation"}, {"operation", "list"}, {"path", local_dir_.path()}});
  EXPECT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][0].size(), 4u);  // name, size, directory, modified
  EXPECT_EQ(page["user"], "");
  EXPECT_EQ(page["roots"], nlohmann::json::array());
}

TEST_F(FileApiServerTest, RemoteListingAndCopyBothWays) {
  nlohmann::json caps = call_ok({{"action", "operation"}, {"remote", true}, {"operation", "capabilities"}});
  EXPECT_EQ(caps["supports_pause"], true);
  nlohmann::json listed =
      call_ok({{"action", "operation"}, {"remote", true}, {"operation", "list"}, {"directory", host_dir_.path() / "docs"}});
  ASSERT_TRUE(listed["entries"].is_array()) << listed.dump();
  std::vector<std::string> names;
  for (const auto& e : listed["entries"]) names.push_back(e["name"]);
  // The test does not depend on the order in which the host lists its entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "remote.txt"}));

  std::string payload;
  // The pattern repeats after 23 bytes, which divides no power of two, so blocks of such sizes do
  // not look alike: 65536 bytes further on, the letter has moved by 9. A lost or misplaced block
  // therefore changes the checksum.
  for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 23));
  write_file(local_dir_.path() / "up.bin", payload);
  // Starts a copy and waits for its end. The starting reply gives a revision, and a status counts
  // only once its revision is higher and busy is false; without the revision check an idle status
  // from before the copy could pass as its result.
  auto run_copy = [&](nlohmann::json request) {
    nlohmann::json started = call_ok(request);
    ASSERT_TRUE(started.contains("revision")) << started.dump();
    const std::uint64_t revision = started["revision"];
    nlohmann::json status;
    // status is captured by reference, so the reply that ended the wait is the one checked below.
    // A failed ASSERT leaves this lambda but not the test around it.
    ASSERT_TRUE(wait_until([&] {
      status = call_ok({{"action", "status"}});
      return status["revision"].get<std::uint64_t>() > revision && !status["busy"].get<bool>();
    }));
    EXPECT_EQ(status["outcome"], "completed") << status.dump();
  };
  run_copy({{"action", "copy"}, {"path", local_dir_.path()}, {"directory", host_dir_.path() / "docs"},
            {"name", "up.bin"}, {"target", "up.bin"}});
  EXPECT_EQ(sha256sum(host_dir_.path() / "docs" / "up.bin"), sha256sum(local_dir_.path() / "up.bin"));
  // "remote" turns the direction round: name is now read from the host folder and target is
  // written to the local one.
  run_copy({{"action", "copy"}, {"path", local_dir_.path()}, {"directory", host_dir_.path() / "docs"},
            {"name", "remote.txt"}, {"target", "fetched.txt"}, {"remote", true}});
  EXPECT_EQ(sha256sum(local_dir_.path() / "fetched.txt"), sha256sum(host_dir_.path() / "docs" / "remote.txt"));
  // The previous copy left fetched.txt in the local folder and this request does not set
  // "replace", so the answer is a conflict and not a new transfer.
  EXPECT_EQ(call_ok({{"action", "download"}, {"name", "fetched.txt"}, {"path", local_dir_.path()},
                     {"directory", host_dir_.path() / "docs"}}),
            nlohmann::json({{"conflict", true}}));
}

TEST_F(FileApiServerTest, ClosingTheManagerClosesTheEngineAndTheListener) {
  // Copied before closing, so the last check does not have to ask the closed engines for it.
  const std::string origin = engines_->origin();
  close_file_manager(engines_->server());
  close_file_manager(engines_->server());  // a second close changes nothing
  // Pausing through the controller must fail once the manager is closed, which shows that the
  // engine was closed along with the server.
  EXPECT_FALSE(files::set_paused(*engines_->controller(), true));
  // Status 0 stands for no HTTP reply at all; a running server would refuse this request with an
  // error status. The wait allows the listener to disappear a little after the close returns.
  ASSERT_TRUE(wait_until([&] { return curl_post(origin + "/api", "{}", {}).status == 0; }));
}

}  // namespace
}  // namespace telvo::file_browser
