// qelvo-publish and the publishing library: what a publish writes into a deploy root,
// how channels move, and what is refused.
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <regex>

#include "publishing/app_lock.h"
#include "publishing/channel_moves.h"
#include "secure/public_key.h"
#include "secure/signed_manifest.h"
#include "support/test_keys.h"
#include "tools/tools_fixture.h"

namespace qelvo::test {
namespace {

using publishing::ChannelRecord;
using publishing::DeployRoot;
using publishing::PublishRequest;

const Files kFiles = {{"index.html", "<h1>hi</h1>"},
                      {"css/site.css", "body{}"},
                      {"img/deep/logo.svg", "<svg/>"},
                      {".well-known/x", "hidden"}};

// Name and content of every entry, in archive order.
std::vector<std::pair<std::string, std::string>> archiveEntries(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> entries;
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(entry, content.data(), stat.size);
    zip_fclose(entry);
    entries.emplace_back(stat.name, content);
  }
  zip_close(archive);
  return entries;
}

class Publisher : public ::testing::Test {
 protected:
  std::filesystem::path source(const Files& files) {
    auto dir = sources_ / std::to_string(++count_);
    for (const auto& [href, content] : files) writeFile(dir / href, content);
    return dir;
  }
  std::expected<publishing::PublishedSnapshot, std::string> publish(PublishRequest request) {
    if (request.source.empty()) request.source = source(kFiles);
    return publishSnapshot(root_, request);
  }
  std::vector<std::string> snapshotNames(const std::string& app) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.snapshotsDirectory(app))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  DeployRoot root_{dir_ / "root"};
  std::filesystem::path sources_ = dir_ / "sources";
  int count_ = 0;
};

// The claims' values are pinned by the documented examples (release-claims); an
// unsigned manifest is the patch test's.
TEST_F(Publisher, WritesTheFilesTheirManifestSignedOncePerKeyAndTheArchive) {
  auto published = publish({.app = "shop",
                            .snapshotId = "v1",
                            .signers = {testKey(), otherTestKey()},
                            .expiresAfter = std::chrono::days(30),
                            .channel = "production"});
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(published->fileCount, 4u);
  const auto snapshot = root_.snapshotDirectory("shop", "v1");

  std::vector<std::string> hrefs{"live-update-manifest.json"};
  for (const auto& [href, content] : kFiles) hrefs.push_back(href);
  std::sort(hrefs.begin(), hrefs.end());
  EXPECT_EQ(listFiles(snapshot / "files"), hrefs);

  auto document = SecureManifest::decode(readFile(snapshot / "files/live-update-manifest.json"));
  ASSERT_TRUE(document);
  decltype(document->manifest.payload) expected;
  for (const auto& [href, content] : kFiles) expected.insert(manifestItem(href, content));
  EXPECT_EQ(document->manifest.payload, expected);
  ASSERT_EQ(document->signatures.size(), 2u);
  EXPECT_EQ(document->signatures[0].protectedHeader, document->signatures[1].protectedHeader)
      << "one release, one set of claims";
  for (const auto* key : {&testKey(), &otherTestKey()}) {
    EXPECT_TRUE(verifyAnySignature(*document, *RsaPublicKey::fromText(key->publicKeyPem())));
  }

  // The archive holds the same files and signed manifest, in name order.
  auto entries = archiveEntries(snapshot / "bundle.zip");
  ASSERT_EQ(entries.size(), hrefs.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, hrefs[i]);
    EXPECT_EQ(entries[i].second, readFile(snapshot / "files" / hrefs[i]));
  }

  EXPECT_EQ(snapshotNames("shop"), std::vector<std::string>{"v1"}) << "no work left behind";
  // A server running as another user reads everything.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    EXPECT_NE(entry.status().permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none)
        << entry.path();
  }
}

TEST_F(Publisher, PatchesChangedFilesAgainstTheNewestSnapshotsWhenTheySaveEnough) {
  // A large file edited a little, one replaced by unrelated bytes, one unchanged.
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + ";\n";
  const Files v1 = {{"js/app.js", text}, {"noise.bin", std::string(3000, 'a')}, {"same.css", "x"}};
  Files v2 = v1;
  v2["js/app.js"].insert(1000, "edited");
  v2["noise.bin"] = text.substr(5000, 3000);
  Files v3 = v2;
  v3["js/app.js"] += "again";
  ASSERT_TRUE(publish({.app = "a", .source = source(v1), .snapshotId = "v1"}));
  ASSERT_TRUE(publish({.app = "a", .source = source(v2), .snapshotId = "v2"}));
  auto third = publish({.app = "a", .source = source(v3), .snapshotId = "v3"});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->patchCount, 2u) << "app.js from v1 and from v2";

  const auto files = root_.snapshotDirectory("a", "v3") / "files";
  auto manifest = Manifest::decode(readFile(files / "live-update-manifest.json"));
  ASSERT_TRUE(manifest);
  for (const auto& item : manifest->payload) {
    if (item.href != "js/app.js") {
      EXPECT_TRUE(item.patches.empty()) << item.href;
      continue;
    }
    ASSERT_EQ(item.patches.size(), 2u);
    for (const auto& [patch, base] : {std::pair{item.patches[0], "v2"}, {item.patches[1], "v1"}}) {
      EXPECT_EQ(patch.href, std::string(".patches/") + base + "/js/app.js");
      EXPECT_EQ(patch.base, manifestItem("js/app.js", (base == std::string("v1") ? v1 : v2).at("js/app.js")).integrity);
      EXPECT_EQ(patch.algorithm, "zstd-patch");
      EXPECT_EQ(patch.size, readFile(files / patch.href).size());
      EXPECT_LT(patch.size, 200u);
    }
  }
  for (const auto& [name, content] : archiveEntries(root_.snapshotDirectory("a", "v3") / "bundle.zip")) {
    EXPECT_FALSE(name.starts_with(".patches")) << name;
  }

  // None when turned off; a source may not bring patches of its own.
  auto off = publish({.app = "a", .source = source(v1), .snapshotId = "v4", .patchFromLast = 0});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->patchCount, 0u);
  EXPECT_FALSE(std::filesystem::exists(root_.snapshotDirectory("a", "v4") / "files/.patches"));
  auto own = publish({.app = "a", .source = source({{"index.html", "x"}, {".patches/v1/x", "p"}})});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().substr(0, 41), ".patches is where the publisher keeps pat");
}

TEST_F(Publisher, RefusesBadInputAndLeavesTheRootAsItWas) {
  ASSERT_TRUE(publish({.app = "shop", .snapshotId = "v1", .channel = "production"}));
  auto withLink = source(kFiles);
  std::filesystem::create_symlink("/etc/hostname", withLink / "css/host");
  auto withManifest = source({{"index.html", "x"}, {"live-update-manifest.json", "{}"}});
  auto empty = sources_ / "empty";
  std::filesystem::create_directories(empty / "sub");
  // What sits beside web files and must never be served to the world.
  std::vector<std::filesystem::path> secrets;
  for (const auto& [href, content] : std::vector<std::pair<std::string, std::string>>{
           {".git/HEAD", "ref: refs/heads/main"},
           {"js/.svn/entries", "12"},
           {".env", "API_TOKEN=t0p"},
           {"config/.env.production", "DB_PASSWORD=p"},
           {"id_ed25519", "key"},
           {"assets/server.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"},
           {"tls.pem", testKey().privateKeyPem()}}) {
    auto withSecret = source(kFiles);
    writeFile(withSecret / href, content);
    secrets.push_back(withSecret);
  }

  const std::vector<PublishRequest> refused = {
      {.app = "shop", .snapshotId = "v1"},
      {.app = "shop", .source = withLink, .snapshotId = "v2"},
      {.app = "shop", .source = withManifest, .snapshotId = "v2"},
      {.app = "shop", .source = empty, .snapshotId = "v2"},
      {.app = "shop", .source = sources_ / "missing", .snapshotId = "v2"},
      {.app = "shop", .snapshotId = "../v2"},
      {.app = "shop", .snapshotId = ".v2"},
      {.app = "..", .snapshotId = "v2"},
      {.app = "shop", .snapshotId = "v2", .channel = "a/b"},
      {.app = "shop", .snapshotId = "v2", .rolloutPercent = 10},
      {.app = "shop", .snapshotId = "v2", .channel = "beta", .rolloutPercent = 10},
      {.app = "shop", .snapshotId = "v2", .channel = "production", .rolloutPercent = 101},
  };
  for (const auto& request : refused) {
    auto published = publish(request);
    EXPECT_FALSE(published) << request.app << " " << request.snapshotId.value_or("");
    if (!published) {
      EXPECT_FALSE(published.error().empty());
    }
  }
  for (const auto& secret : secrets) {
    auto published = publish({.app = "shop", .source = secret, .snapshotId = "v2"});
    ASSERT_FALSE(published) << secret;
    EXPECT_NE(published.error().find("Refused to publish"), std::string::npos) << published.error();
  }
  EXPECT_EQ(snapshotNames("shop"), std::vector<std::string>{"v1"});
  EXPECT_EQ(*root_.readChannel("shop", "production"), (ChannelRecord{"v1", {}}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "v2"));
}

// Each move as the publishing tool makes it: what the channel serves afterwards, and
// that a refused move writes nothing.
TEST_F(Publisher, ChannelMovesKeepAHistoryForRollbacksAndRolloutsBesideIt) {
  for (const auto* id : {"v1", "v2", "v3"}) {
    ASSERT_TRUE(publish({.app = "shop", .snapshotId = id, .channel = "production"}));
  }
  for (const auto* id : {"v4", "v5", "v6"}) {
    ASSERT_TRUE(publish({.app = "shop", .snapshotId = id, .channel = "staging"}));
  }
  auto lock = publishing::AppLock::acquire(root_.appDirectory("shop"));
  ASSERT_TRUE(lock);
  using publishing::Rollout;
  using Outcome = std::expected<ChannelRecord, std::string>;
  auto rollback = [&](std::optional<std::string> to, std::string channel = "production") {
    return publishing::rollbackChannel(root_, *lock, "shop", channel, to);
  };
  auto rollout = [&](std::string id, int percent, std::string channel = "production") {
    return publishing::startRollout(root_, *lock, "shop", channel, id, percent);
  };
  auto move = [&](std::string id) {
    return publishing::moveChannel(root_, *lock, "shop", "production", id);
  };
  const std::pair<std::function<Outcome()>, Outcome> steps[] = {
      {[&] { return rollback(std::nullopt); }, ChannelRecord{"v2", {"v1"}}},
      {[&] { return rollback(std::nullopt); }, ChannelRecord{"v1", {}}},
      {[&] { return rollback(std::nullopt); },
       std::unexpected("Channel production has no earlier snapshot")},
      {[&] { return rollback("v3"); }, ChannelRecord{"v3", {"v1"}}},  // forward again: a move
      {[&] { return rollback("v1"); }, ChannelRecord{"v1", {}}},
      {[&] { return rollback("v9"); }, std::unexpected("App shop has no snapshot v9")},
      {[&] { return move("v2"); }, ChannelRecord{"v2", {"v1"}}},
      {[&] { return rollout("v3", 10); }, ChannelRecord{"v2", {"v1"}, Rollout{"v3", 10}}},
      // A second rollout replaces the first; the channel's snapshot stays.
      {[&] { return rollout("v4", 20); }, ChannelRecord{"v2", {"v1"}, Rollout{"v4", 20}}},
      // A rollback withdraws the rollout only.
      {[&] { return rollback(std::nullopt); }, ChannelRecord{"v2", {"v1"}}},
      // A move ends a rollout; the snapshot under trial never enters the history.
      {[&] { return rollout("v5", 30); }, ChannelRecord{"v2", {"v1"}, Rollout{"v5", 30}}},
      {[&] { return move("v6"); }, ChannelRecord{"v6", {"v2", "v1"}}},
  };
  for (const auto& [step, outcome] : steps) {
    const auto before = *root_.readChannel("shop", "production");
    auto made = step();
    if (outcome) {
      ASSERT_EQ(made, outcome) << (made ? "" : made.error());
      EXPECT_EQ(*root_.readChannel("shop", "production"), *outcome);
    } else {
      EXPECT_EQ(made, outcome);
      EXPECT_EQ(*root_.readChannel("shop", "production"), before) << outcome.error();
    }
  }
  const std::vector<Outcome> refused = {
      publishing::widenRollout(root_, *lock, "shop", "production", 50),  // no rollout
      rollout("v6", 50),                                                  // served already
      rollout("v5", 50, "beta"),
      rollout("v9", 50),
      rollout("v5", -1),
      rollback(std::nullopt, "beta"),
  };
  for (const auto& outcome : refused) EXPECT_FALSE(outcome) << ::testing::PrintToString(outcome);
  EXPECT_EQ(*root_.readChannel("shop", "production"), (ChannelRecord{"v6", {"v2", "v1"}}));
  EXPECT_FALSE(root_.readChannel("shop", "beta"));
}

// The tool's own contract; the lines it prints are pinned by the documented examples.
TEST(PublishTool, ExitCodesAndRefusals) {
  TempDir dir;
  TempDir keys;
  writePrivateFile(keys / "key.pem", testKey().privateKeyPem());
  writeFile(keys / "public.pem", testKey().publicKeyPem());
  writeFile(keys / "readable.pem", testKey().privateKeyPem());  // mode 0644
  writeFile(dir / "src/index.html", "<h1>x</h1>");
  const std::string root = (dir / "root").string();
  const std::string src = (dir / "src").string();

  auto run = runTool(QELVO_PUBLISH_TOOL,
                     {"publish", "--root", root, "--app", "shop", "--channel", "production",
                      "--build", "7", "--key", (keys / "key.pem").string(), "--binary-version",
                      "2.0.0", "--expires-in", "1", "--patch-from-last", "16", src});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto record = DeployRoot(root).readSnapshot("shop", nlohmann::json::parse(run.out)["snapshot"]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->build, 7);
  EXPECT_EQ(record->compatibleBinaryVersions, std::vector<std::string>{"2.0.0"});

  const std::vector<std::string> channel{"--root", root, "--app", "shop", "--channel", "production"};
  auto on = [&](std::string command, std::vector<std::string> extra) {
    std::vector<std::string> args{std::move(command)};
    args.insert(args.end(), channel.begin(), channel.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<std::vector<std::string>> badUsage = {
      {},
      {"publish", "--root", root, "--app", "shop"},
      {"publish", "--app", "shop", src},
      {"publish", "--root", root, "--app", "shop", "--build", "x", src},
      {"publish", "--root", root, "--app", "shop", "--to", "v1", src},
      {"publish", "--root", root, "--app", "shop", "--rollout", "5", src},  // no channel
      on("publish", {"--expires-in", "0", src}),
      on("publish", {"--expires-in", "x", src}),
      on("publish", {"--patch-from-last", "-1", src}),
      on("publish", {"--patch-from-last", "17", src}),
      {"rollback", "--root", root, "--app", "shop"},
      {"promote", "--root", root, "--app", "shop"},
      on("rollout", {}),
      on("rollout", {"--percent", "101"}),
      on("rollout", {"--percent", "ten"}),
      on("rollout", {"--to", "v1"}),
  };
  for (const auto& args : badUsage) {
    EXPECT_EQ(runTool(QELVO_PUBLISH_TOOL, args).exitCode, 2) << ::testing::PrintToString(args);
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {on("publish", {"--key", (keys / "readable.pem").string(), src}), "can be read by other users"},
      {on("publish", {"--key", (keys / "public.pem").string(), src}), ""},
      {on("publish", {"--key", (keys / "none.pem").string(), src}), ""},
      {on("rollback", {}), ""},  // nothing earlier
      {on("rollout", {"--percent", "50"}), "has no rollout"},
      {{"rollback", "--root", root, "--app", "ghost", "--channel", "production"}, ""},
  };
  for (const auto& [args, message] : failures) {
    auto failed = runTool(QELVO_PUBLISH_TOOL, args);
    EXPECT_EQ(failed.exitCode, 1) << ::testing::PrintToString(args);
    EXPECT_NE(failed.err, "");
    EXPECT_NE(failed.err.find(message), std::string::npos) << failed.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "root/apps/ghost"))
      << "a failed rollback creates nothing";
}

}  // namespace
}  // namespace qelvo::test
