/*
 * Tests how class names, class codes and teacher codes are checked, then how a folder keeps
 * classes across restarts. The first four tests call plain functions on fixed or freshly made
 * strings. The folder tests share a temporary directory from the fixture and go through
 * FolderClasses: opening a class gives a lesson and a teacher code, the lesson's store takes
 * results, and a later FolderClasses on the same directory must find them again. Each
 * FolderClasses lives in its own block, because the directory must be released before the next one
 * can have it.
 */
#include "classroom/classes.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <openssl/evp.h>

#include "classroom/code_hash.hpp"
#include "classroom/folder_classes.hpp"
#include "classroom/teacher_gate.hpp"

namespace classroom {
namespace {

namespace fs = std::filesystem;

TEST(ClassName, IsTrimmedUtf8TextOfOneToTwentyCharactersWithoutControls) {
  struct Case {
    std::string typed;
    std::optional<std::string> name;
  };
  const std::string twenty_cyrillic = "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";  // 40 bytes
  // Twenty two-byte letters pass and a twenty-first is refused, so the limit counts characters,
  // not bytes. The last case gives its length of 4 (the digit, the zero byte, two bytes of Б)
  // because a string built from the bare literal would stop at the zero.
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

TEST(ClassCode, IsFiveCharactersOfTheUnambiguousAlphabet) {
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    const std::string code = new_class_code();
    EXPECT_TRUE(is_class_code(code)) << code;
    EXPECT_EQ(code.find_first_of("01OIL"), std::string::npos) << code;
    made.insert(code);
  }
  // Codes are random, so a few repeats are tolerated: at least 191 of the 200 must differ.
  EXPECT_GT(made.size(), 190u);
  // The last two are five characters long, so they must fail on their characters and not on
  // length. This matters because a class's code is also its folder's name.
  for (const char* bad : {"", "ABCD", "ABCDEF", "abcde", "ABCD0", "ABCDO", "../AB", "AB/CD"})
    EXPECT_FALSE(is_class_code(bad)) << bad;
}

TEST(CodeHash, OpensOnlyItsOwnCodeInAnyFormAndIsSalted) {
  const std::string a = hash_teacher_code("K7QF-2M9X");
  // The same code hashed twice gives different texts, so two hashes can't be compared directly;
  // teacher_code_matches has to be asked.
  EXPECT_NE(a, hash_teacher_code("K7QF-2M9X"));
  EXPECT_EQ(a.find("K7QF"), std::string::npos);
  for (const char* same : {"K7QF-2M9X", "k7qf2m9x", " k7qf 2m9x "}) EXPECT_TRUE(teacher_code_matches(a, same)) << same;
  for (const char* other : {"K7QF-2M9Y", "K7QF2M9", ""}) EXPECT_FALSE(teacher_code_matches(a, other)) << other;
  // Damaged records must be refused, not crash or match: an empty one, one with its last two
  // characters cut, one without its last field, one with a one-byte salt and key, and one with a
  // cost of 99. For a record beginning scrypt$15$8$1$, the search from index 12 finds the '$' at
  // 13, so the real salt and key follow the changed cost.
  for (const std::string& bad : {std::string(), a.substr(0, a.size() - 2), a.substr(0, a.rfind('$')),
                                 std::string("scrypt$15$8$1$00$00"), "scrypt$99$8$1" + a.substr(a.find('$', 12))})
    EXPECT_FALSE(teacher_code_matches(bad, "K7QF-2M9X")) << bad;
}

TEST(CodeHash, CyrillicCodesOpenInEitherCaseAndEarlierHashesStillOpen) {
  const std::string made = hash_teacher_code("урок-7а-зачёт");
  for (const char* same : {"урок-7а-зачёт", "УРОК7АЗАЧЁТ", "Урок 7а Зачёт"}) EXPECT_TRUE(teacher_code_matches(made, same)) << same;
  // Letter case is ignored but ё and е stay different letters.
  EXPECT_FALSE(teacher_code_matches(made, "урок-7а-зачет"));

  // A hash kept before Cyrillic letters were taken in any case: made of
  // the code with its small Cyrillic letters as they were.
  const std::string salt(16, 'Z'), earlier = "K7урокзачёт";
  std::string key(32, '\0');
  // The cost 1 << 10 is written as 10 in the record below, followed by the 8 and 1 passed here;
  // the fields must agree with this call or the key can't be derived again.
  ASSERT_EQ(EVP_PBE_scrypt(earlier.data(), earlier.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                           salt.size(), 1 << 10, 8, 1, 0, reinterpret_cast<unsigned char*>(key.data()), key.size()),
            1);
  const std::string kept = "scrypt$10$8$1$" + to_hex(salt) + "$" + to_hex(key);
  EXPECT_TRUE(teacher_code_matches(kept, "K7-урок-зачёт"));
  EXPECT_TRUE(teacher_code_matches(kept, "k7 урок зачёт"));  // a-z were upper-cased then too
  // Capital Cyrillic gives other bytes than the small letters this key was made from, so the
  // earlier form can't match.
  EXPECT_FALSE(teacher_code_matches(kept, "K7УРОКЗАЧЁТ"));
  EXPECT_FALSE(teacher_code_matches(kept, "K7-урок-зачет"));
}

class FolderClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place; each test gets a directory of its
    // own.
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
  // Kept outside the blocks so that the later starts can look for what the first one made.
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
    // Compares addresses: find must give the very lesson that open returned, not a copy.
    EXPECT_EQ(classes.find(code_a), &a.lesson);
    EXPECT_EQ(classes.find("ZZZZZ"), nullptr);
    // Asking for an unknown code must not create its folder.
    EXPECT_FALSE(fs::exists(dir / "ZZZZZ"));
    EXPECT_EQ(classes.list(), (std::vector<Lesson*>{&a.lesson, &b.lesson}));
    EXPECT_NE(a.lesson.store().run_identity(), b.lesson.store().run_identity());
    EXPECT_NE(a.lesson.store().run_identity(), classes.own_class().store().run_identity());

    EXPECT_TRUE(a.lesson.store().add(result_of(a.lesson.store().run_identity(), "0b6f4b7e-8a33-4a39-9d55-1c2d3e4f5a60"),
                                     "2027-01-01T10:00:00"));
    EXPECT_EQ(classes.own_class().store().count(), 0u);
    EXPECT_EQ(b.lesson.store().count(), 0u);
    EXPECT_TRUE(fs::is_regular_file(dir / code_a / "zachet"));
    EXPECT_EQ(fs::file_size(dir / code_a / "zachet"), record_bytes);
    // The server's own class keeps its file directly in the directory, and it stays empty when a
    // result goes to a class in a subfolder.
    EXPECT_EQ(fs::file_size(dir / "zachet"), 0u);

    // The code is kept only as its hash.
    std::ifstream kept(dir / code_a / class_code_file);
    const std::string hash((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(hash.find(normal_teacher_code(teacher_a)), std::string::npos);
    EXPECT_TRUE(classes.code_opens(code_a, teacher_a));
    EXPECT_FALSE(classes.code_opens(code_b, teacher_a));
    EXPECT_FALSE(classes.code_opens("ZZZZZ", teacher_a));

    // A second server in the same folder cannot have its classes.
    EXPECT_THROW(FolderClasses(dir, true), LogFailure);
  }
  // A folder that is not a whole class is none.
  fs::create_directory(dir / "QQQQQ");
  // This name can't be a code, being eight characters long; the one above has a code's length but
  // its folder is empty. Neither may show up in the list.
  fs::create_directory(dir / "notacode");
  {
    FolderClasses again(dir, true);
    // An assertion that stops the test, because the next lines index the list.
    ASSERT_EQ(again.list().size(), 2u);
    // Codes are random, so the order of opening has to survive the restart by other means than
    // sorting them.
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
    // The count covers the new run alone; the result added in the first block now belongs to the
    // one earlier run.
    EXPECT_EQ(fresh.find(code_a)->store().count(), 0u);
    EXPECT_EQ(fresh.find(code_a)->store().earlier_runs().size(), 1u);
  }
}

TEST_F(FolderClassesTest, RefusesNamesThatAreNoneAndClassesBeyondTheLimit) {
  {
    FolderClasses classes(dir, false, 2);
    // The third name has 21 characters, one too many; the last has control characters inside,
    // where trimming doesn't reach.
    for (const char* bad : {"", "  ", "123456789012345678901", "a\tb\nc"})
      EXPECT_THROW(classes.open(bad), ClassRefused) << bad;
    EXPECT_TRUE(classes.list().empty());
    // Counts folders only, since the own class's files also lie here: a refused name must leave no
    // class folder behind.
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(dir)) folders += entry.is_directory();
    EXPECT_EQ(folders, 0u);
    classes.open("1");
    classes.open("2");
    // Caught by hand because the message is checked too: it must name the limit, 2.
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
