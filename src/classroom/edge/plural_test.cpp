/*
 * Compares whole strings of number and noun, first for the results noun by table, then for another
 * noun passed in directly.
 */
#include "classroom/edge/plural.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
  std::int64_t n;
  const char* expected;
};

TEST(Plural, ResultsCountsFollowTheRussianRules) {
  // 14 and 111 stay in the third form although 4 and 1 alone would choose another; 21 and 1021
  // return to the first.
  const Case cases[] = {
      {0, "0 результатов"},     {1, "1 результат"},       {2, "2 результата"},      {4, "4 результата"},
      {5, "5 результатов"},     {11, "11 результатов"},   {12, "12 результатов"},   {14, "14 результатов"},
      {21, "21 результат"},     {22, "22 результата"},    {25, "25 результатов"},   {101, "101 результат"},
      {111, "111 результатов"}, {112, "112 результатов"}, {1000, "1000 результатов"}, {1021, "1021 результат"},
  };
  for (const Case& c : cases) EXPECT_EQ(classroom::results_count(c.n), c.expected) << c.n;
}

TEST(Plural, AnyNounTakesItsThreeForms) {
  EXPECT_EQ(classroom::count_of(3, "класс", "класса", "классов"), "3 класса");
  // 13 ends in 3 like the count above, but falls within 11-14.
  EXPECT_EQ(classroom::count_of(13, "класс", "класса", "классов"), "13 классов");
  EXPECT_EQ(classroom::count_of(31, "класс", "класса", "классов"), "31 класс");
}

}  // namespace
