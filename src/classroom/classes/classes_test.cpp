/*
 * Tests class names, class codes, teacher's code hashes, the roster a Lesson makes, and classes
 * kept as folders. The roster tests put entries straight into an in-memory store and compare the
 * reply with what class_json makes of the same entries, so the two forms have to agree. The folder
 * tests work in a fresh temporary directory and build FolderClasses on it several times, each
 * build standing for a server start. One instance must be destroyed before the next start, since
 * it holds the folder's lock.
 */
#include "classroom/classes/classes.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include <openssl/evp.h>

#include "classroom/stores/class_log.hpp"
#include "classroom/classes/class_summary.hpp"
#include "classroom/teacher/code_hash.hpp"
#include "classroom/classes/folder_classes.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {
namespace {

namespace fs = std::filesystem;

TEST(ClassName, IsTrimmedUtf8TextOfOneToTwentyCharactersWithoutControls) {
  struct Case {
    std::string typed;
    std::optional<std::string> name;
  };
  // Twenty letters of two bytes each: accepted only if the limit counts characters. One more
  // letter makes 21 and is refused.
  const std::string twenty_cyrillic = "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";  // 40 bytes
  for (const Case& c : std::initializer_list<Case>{
           {"7Б", "7Б"},
           {"  10 А  ", "10 А"},
           {"\t11В\t", "11В"},
           {twenty_cyrillic, twenty_cyrillic},
           {twenty_cyrillic + "Ж", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"7\nБ", std::nullopt},
           {"7\x7f", std::nullopt},
           {"7\xc2\x85", std::nullopt},         // NEL, a C1 control
           {"7\xe2\x80\xa8", std::nullopt},     // the line separator
           {"\xd0", std::nullopt},              // a sequence cut short
           {"\xc0\xb7", std::nullopt},          // an overlong '7'
           {"\xed\xa0\x80", std::nullopt},      // a surrogate
           {"\xff", std::nullopt},
           {std::string("7\0Б", 4), std::nullopt},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(class_name_of(c.typed), c.name);
  }
}

// A code is five of 31 characters, 31^5 = 28,629,151 in all, so 200 draws seldom repeat even once.
// The bound of more than 190 different codes leaves room for chance: it fails only at ten repeats
// or more, which points to a broken generator.
TEST(ClassCode, IsFiveCharactersOfTheUnambiguousAlphabet) {
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    const std::string code = new_class_code();
    EXPECT_TRUE(is_class_code(code)) << code;
    EXPECT_EQ(code.find_first_of("01OIL"), std::string::npos) << code;
    made.insert(code);
  }
  EXPECT_GT(made.size(), 190u);
  // Length alone does not catch these: "abcde", "ABCD0", "ABCDO", "../AB" and "AB/CD" are all five
  // characters long and fall to the alphabet. That matters because a code becomes a folder name
  // and a part of an address.
  for (const char* bad : {"", "ABCD", "ABCDEF", "abcde", "ABCD0", "ABCDO", "../AB", "AB/CD"})
    EXPECT_FALSE(is_class_code(bad)) << bad;
}

TEST(CodeHash, OpensOnlyItsOwnCodeInAnyFormAndIsSalted) {
  const std::string a = hash_teacher_code("K7QF-2M9X");
  // The same code hashed twice gives two texts, so hashes cannot be compared as strings:
  // teacher_code_matches has to work from the salt inside the kept one.
  EXPECT_NE(a, hash_teacher_code("K7QF-2M9X"));
  EXPECT_EQ(a.find("K7QF"), std::string::npos);
  for (const char* same : {"K7QF-2M9X", "k7qf2m9x", " k7qf 2m9x "}) EXPECT_TRUE(teacher_code_matches(a, same)) << same;
  for (const char* other : {"K7QF-2M9Y", "K7QF2M9", ""}) EXPECT_FALSE(teacher_code_matches(a, other)) << other;
  // Damaged hashes must answer false: an empty one, one short of its last two characters, one
  // without its last field, one with a one-byte salt and key, and one whose cost reads 99. For
  // that last one, the search from position 12 in a text like "scrypt$15$8$1$..." finds the `$` at
  // 13, so the salt and key stay as they were.
  for (const std::string& bad : {std::string(), a.substr(0, a.size() - 2), a.substr(0, a.rfind('$')),
                                 std::string("scrypt$15$8$1$00$00"), "scrypt$99$8$1" + a.substr(a.find('$', 12))})
    EXPECT_FALSE(teacher_code_matches(bad, "K7QF-2M9X")) << bad;
}

TEST(CodeHash, CyrillicCodesOpenInEitherCaseAndEarlierHashesStillOpen) {
  const std::string made = hash_teacher_code("урок-7а-зачёт");
  for (const char* same : {"урок-7а-зачёт", "УРОК7АЗАЧЁТ", "Урок 7а Зачёт"}) EXPECT_TRUE(teacher_code_matches(made, same)) << same;
  // Only case and separators are evened out. The letters ё and е stay different, so this spelling
  // is another code.
  EXPECT_FALSE(teacher_code_matches(made, "урок-7а-зачет"));

  // A hash kept before Cyrillic letters were taken in any case: made of
  // the code with its small Cyrillic letters as they were.
  const std::string salt(16, 'Z'), earlier = "K7урокзачёт";
  // The key is derived here by hand, not by hash_teacher_code, which would make a hash of today's
  // form and prove nothing about the kept ones.
  std::string key(32, '\0');
  ASSERT_EQ(EVP_PBE_scrypt(earlier.data(), earlier.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                           salt.size(), 1 << 10, 8, 1, 0, reinterpret_cast<unsigned char*>(key.data()), key.size()),
            1);
  // The header has to agree with the call above: 10 stands for 1 << 10 = 1024, followed by the
  // same 8 and 1. With other parameters the same code would give another key.
  const std::string kept = "scrypt$10$8$1$" + to_hex(salt) + "$" + to_hex(key);
  EXPECT_TRUE(teacher_code_matches(kept, "K7-урок-зачёт"));
  EXPECT_TRUE(teacher_code_matches(kept, "k7 урок зачёт"));  // a-z were upper-cased then too
  // This hash was made from small Cyrillic letters left as they were, so the capitals do not open
  // it, though they would open a hash made now, as the first half of the test shows.
  EXPECT_FALSE(teacher_code_matches(kept, "K7УРОКЗАЧЁТ"));
  EXPECT_FALSE(teacher_code_matches(kept, "K7-урок-зачет"));
}

// A class's store in memory, counting how often its results are read.
class ListedStore final : public ClassStore {
 public:
  std::vector<Entry> kept;
  // Mutable because entries() is const. Only entries() adds to it; count() does not, so the
  // roster's check of the count leaves it alone.
  mutable int read = 0;
  // The tests add to `kept` directly, so nothing goes in through here.
  bool add(const SentResult&, const std::string&) override { return false; }
  std::vector<Entry> entries() const override {
    ++read;
    return kept;
  }
  std::size_t count() const override { return kept.size(); }
  std::string log_bytes() const override { return {}; }
  const std::string& run_identity() const override { return run_; }
  void end() override {}
  bool ended() const override { return false; }
  std::vector<fs::path> keep_tables(const std::string&, const std::string&) override { return {}; }
  std::string place() const override { return "memory"; }
  std::vector<KeptRun> earlier_runs() const override { return {}; }
  std::optional<EarlierRun> earlier_run(std::string_view) const override { return std::nullopt; }

 private:
  std::string run_ = "r7A_2026-12-24-k3J9";
};

// Entries differ by `i`, so a wrong order shows up. The name is padded with spaces to 12
// characters, and the grade runs 2, 3, 4, 5 and then 2 again for i = 4.
Entry listed_entry(int i) {
  Entry e;
  e.id = "id-" + std::to_string(i);
  e.name = "PUPIL" + std::to_string(i);
  e.name.resize(12, ' ');
  e.grade = static_cast<float>(2 + i % 4);
  e.trail = "+" + std::to_string(i);
  e.time = "2026-12-24T10:00:0" + std::to_string(i % 10);
  return e;
}

TEST(Roster, IsTheClassAsTheSummaryMakesItForEverySince) {
  auto store = std::make_unique<ListedStore>();
  // Taken before the store is moved into the lesson. The move hands over the pointer and not the
  // object, so the reference stays good while the lesson lives.
  ListedStore& listed = *store;
  Lesson lesson("", "7Б", std::move(store));
  for (int i = 0; i < 5; ++i) listed.kept.push_back(listed_entry(i));
  // Seven pages against five results, so "started" has to come from the pages and not from the
  // count of results.
  for (const std::string page : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) lesson.started(page);
  const nlohmann::json whole = nlohmann::json::parse(class_json(listed.kept, 7));
  // The edges of the range: none known, one, all but one, all (an empty list), and one more than
  // there are.
  for (std::size_t since : {0u, 1u, 4u, 5u, 6u}) {
    const nlohmann::json roster = nlohmann::json::parse(lesson.roster_since(since));
    const std::size_t from = since > 5 ? 0 : since;  // more than there are: all of them
    EXPECT_EQ(roster["since"], from);
    EXPECT_EQ(roster["run"], "r7A_2026-12-24-k3J9");
    EXPECT_EQ(roster["finished"], whole["finished"]);
    EXPECT_EQ(roster["started"], whole["started"]);
    EXPECT_EQ(roster["questions"], whole["questions"]);
    // The newest first: the first 5 - since of the whole list.
    nlohmann::json students = nlohmann::json::array();
    // With since 4 this takes just the first of the whole list, the newest; with since 6 `from` is
    // 0 and it takes all five.
    for (std::size_t i = 0; i < 5 - from; ++i) students.push_back(whole["students"][i]);
    EXPECT_EQ(roster["students"], students) << since;
  }
}

TEST(Roster, ComesAgainWhenResultsOrPagesStartedChangeEachResultMadeOnce) {
  auto store = std::make_unique<ListedStore>();
  ListedStore& listed = *store;
  Lesson lesson("", "7Б", std::move(store));
  listed.kept.push_back(listed_entry(0));
  lesson.started("p1");
  lesson.started("p2");
  lesson.started("p3");
  EXPECT_EQ(nlohmann::json::parse(lesson.roster_since(0))["started"], 3);
  // Read after the first roster, which has to go to the store; the checks below count from here.
  const int reads = listed.read;
  // Nothing new: the results are not read again.
  lesson.roster_since(0);
  EXPECT_EQ(listed.read, reads);
  // A page more, no result: the count of pages started is the new one.
  lesson.started("p4");
  EXPECT_EQ(nlohmann::json::parse(lesson.roster_since(0))["started"], 4);
  EXPECT_EQ(nlohmann::json::parse(lesson.roster_since(1))["started"], 4);
  EXPECT_EQ(lesson.pages(), 4u);
  // A result more: read again, its text made, the table counted again.
  listed.kept.push_back(listed_entry(1));
  // The page knows one of two results, so only the second, with trail "+1", comes back, while
  // "finished" and the questions still cover both.
  const nlohmann::json roster = nlohmann::json::parse(lesson.roster_since(1));
  EXPECT_EQ(listed.read, reads + 1);
  EXPECT_EQ(roster["finished"], 2);
  ASSERT_EQ(roster["students"].size(), 1u);
  EXPECT_EQ(roster["students"][0]["trail"], "+1");
  EXPECT_EQ(roster["questions"], nlohmann::json::parse(class_json(listed.kept, 0))["questions"]);
  // A result's text is made once: changed in the store afterwards (as no
  // store does), the roster keeps the text it made.
  listed.kept[0].trail = "changed";
  listed.kept.push_back(listed_entry(2));
  // The new third result forces a reading that sees the changed trail. The oldest result is last
  // in the list, index 2 of three, and still has its first text.
  EXPECT_EQ(nlohmann::json::parse(lesson.roster_since(0))["students"][2]["trail"], "+0");
}

TEST(Roster, EachLessonCountsItsOwnPages) {
  Lesson a("AAAAA", "7А", std::make_unique<ListedStore>()), b("BBBBB", "7Б", std::make_unique<ListedStore>());
  // Two pages at one address count as two. The first page's id is then used in the other lesson
  // too, where it counts afresh.
  EXPECT_TRUE(a.hello("3f2a1b4c-1111-4222-8333-123456789abc", "10.0.0.2", false));
  EXPECT_TRUE(a.hello("3f2a1b4c-2222-4222-8333-123456789abc", "10.0.0.2", false));
  EXPECT_TRUE(b.hello("3f2a1b4c-1111-4222-8333-123456789abc", "10.0.0.2", false));
  EXPECT_EQ(a.pages(), 2u);
  EXPECT_EQ(b.pages(), 1u);
  EXPECT_EQ(nlohmann::json::parse(b.roster_since(0))["started"], 1);
}

class FolderClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's real name over the XXXXXX, so this has to be an array that
    // can be written to, not a pointer to a literal.
    char tmpl[] = "/tmp/modeltest-classes-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

SentResult result_of(const std::string& run, const std::string& id) {
  SentResult r;
  r.id = id;
  r.run = run;
  r.name = "IVANOV      ";
  r.rows.fill(1);
  return r;
}

TEST_F(FolderClassesTest, EachClassIsAFolderOfItsOwnFoundAgainAtTheNextStart) {
  // Kept outside the blocks: each block ends one server and frees its folder, and the next start
  // is checked against these.
  std::string code_a, code_b, teacher_a;
  {
    FolderClasses classes(dir, false);
    EXPECT_TRUE(classes.list().empty());
    const Classes::Opened a = classes.open(" 7Б ");
    const Classes::Opened b = classes.open("8А");
    code_a = a.lesson.code();
    code_b = b.lesson.code();
    teacher_a = a.teacher_code;
    EXPECT_NE(code_a, code_b);
    EXPECT_EQ(a.lesson.name(), "7Б");
    EXPECT_TRUE(teacher_code_acceptable(a.teacher_code));
    EXPECT_EQ(classes.find(code_a), &a.lesson);
    // Looking for a well-formed code that no class has must neither find a class nor leave a
    // folder behind.
    EXPECT_EQ(classes.find("ZZZZZ"), nullptr);
    EXPECT_FALSE(fs::exists(dir / "ZZZZZ"));
    EXPECT_EQ(classes.list(), (std::vector<Lesson*>{&a.lesson, &b.lesson}));
    EXPECT_NE(a.lesson.store().run_identity(), b.lesson.store().run_identity());
    EXPECT_NE(a.lesson.store().run_identity(), classes.own_class().store().run_identity());

    // The result carries this class's own run. It must show up as one record in this class's file,
    // with the server's own class and the other class still at zero.
    EXPECT_TRUE(a.lesson.store().add(result_of(a.lesson.store().run_identity(), "0b6f4b7e-8a33-4a39-9d55-1c2d3e4f5a60"),
                                     "2027-01-01T10:00:00"));
    EXPECT_EQ(classes.own_class().store().count(), 0u);
    EXPECT_EQ(b.lesson.store().count(), 0u);
    EXPECT_TRUE(fs::is_regular_file(dir / code_a / "zachet"));
    EXPECT_EQ(fs::file_size(dir / code_a / "zachet"), record_bytes);
    EXPECT_EQ(fs::file_size(dir / "zachet"), 0u);

    // The code is kept only as its hash.
    std::ifstream kept(dir / code_a / class_code_file);
    const std::string hash((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    // Looks for the code in its normal form, since a search for the form shown to the teacher
    // could miss it merely because of separators.
    EXPECT_EQ(hash.find(normal_teacher_code(teacher_a)), std::string::npos);
    EXPECT_TRUE(classes.code_opens(code_a, teacher_a));
    EXPECT_FALSE(classes.code_opens(code_b, teacher_a));
    EXPECT_FALSE(classes.code_opens("ZZZZZ", teacher_a));

    // A second server in the same folder cannot have its classes.
    EXPECT_THROW(FolderClasses(dir, true), LogFailure);
  }
  // A folder that is not a whole class is none.
  fs::create_directory(dir / "QQQQQ");
  // The two stray folders fail at different steps: "notacode" is not a class code at all, while
  // "QQQQQ" is one but holds neither a name nor a hash.
  fs::create_directory(dir / "notacode");
  {
    FolderClasses again(dir, true);
    ASSERT_EQ(again.list().size(), 2u);
    EXPECT_EQ(again.list()[0]->code(), code_a);
    EXPECT_EQ(again.list()[1]->code(), code_b);
    Lesson* a = again.find(code_a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name(), "7Б");
    EXPECT_EQ(a->store().count(), 1u);
    EXPECT_TRUE(again.code_opens(code_a, teacher_a));
    EXPECT_EQ(again.find("QQQQQ"), nullptr);
  }
  {
    // A new start (no resume): each class begins a new run, the old one kept.
    FolderClasses fresh(dir, false);
    ASSERT_NE(fresh.find(code_a), nullptr);
    // The result added at the first start is no longer in the current run but in the one earlier
    // run.
    EXPECT_EQ(fresh.find(code_a)->store().count(), 0u);
    EXPECT_EQ(fresh.find(code_a)->store().earlier_runs().size(), 1u);
  }
}

TEST_F(FolderClassesTest, RefusesNamesThatAreNoneAndClassesBeyondTheLimit) {
  {
    FolderClasses classes(dir, false, 2);
    // Nothing left after trimming, 21 characters, and controls inside the text: a tab is trimmed
    // at the ends only.
    for (const char* bad : {"", "  ", "123456789012345678901", "a\tb\nc"})
      EXPECT_THROW(classes.open(bad), ClassRefused) << bad;
    EXPECT_TRUE(classes.list().empty());
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(dir)) folders += entry.is_directory();
    // The name is checked before a folder is made, so a refused one leaves nothing on the disk.
    EXPECT_EQ(folders, 0u);
    classes.open("1");
    classes.open("2");
    // A try block and not EXPECT_THROW, because the message is looked at too: it has to name the
    // limit, 2.
    try {
      classes.open("3");
      ADD_FAILURE() << "a third class was opened";
    } catch (const ClassRefused& refused) {
      EXPECT_NE(std::string(refused.what()).find("2"), std::string::npos) << refused.what();
    }
    EXPECT_EQ(classes.list().size(), 2u);
  }
  // The limit holds for the classes found again too.
  FolderClasses again(dir, true, 2);
  EXPECT_THROW(again.open("3"), ClassRefused);
}

}  // namespace
}  // namespace classroom
