// The CSV writer of the ledger: quoting only where the dialect needs it, the formula guard on
// text cells, the rate's rounding and the net recovery's number form.
#include "app/formats/csv.hpp"

#include <gtest/gtest.h>

#include "app/rules/ledger_csv.hpp"

namespace qelvan {
namespace {

TEST(CsvTest, TextFields) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 文本", "plain 文本"},
      {"  leading and trailing  ", "  leading and trailing  "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      // spreadsheet formulas are shown as text
      {"=1+1", "'=1+1"},
      {"+8613800000000", "'+8613800000000"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"\rX", "\"'\rX\""},
      {"=HYPERLINK(\"http://x\",\"a,b\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"a,b\"\")\""},
      // only the first character counts
      {" =1+1", " =1+1"},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::text_field(c.in), c.out) << c.in;
}

TEST(CsvTest, NumbersAreNeverFormulaGuarded) {
  EXPECT_EQ(csv::number_field("-2380.0"), "-2380.0");
  std::string row;
  csv::append_row(row, {csv::Cell::text("-x"), csv::Cell::number("-1.5"), csv::Cell::text("")});
  EXPECT_EQ(row, "'-x,-1.5,\r\n");
}

TEST(CsvTest, RateHasOneDecimalRoundedHalfToEven) {
  struct Case {
    Json rate;
    std::string text;
  };
  const Case cases[] = {
      {0, "0.0%"},        {0.0, "0.0%"},          {100.0, "100.0%"},
      {12.25, "12.2%"},   {12.35, "12.3%"},       {12.75, "12.8%"},
      {37.8125, "37.8%"}, {38.69047619, "38.7%"}, {0.05, "0.1%"},  // 0.05 is above the tie
      {99.95, "100.0%"},  {Json(), "0.0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.rate), c.text) << c.rate.dump();
}

TEST(CsvTest, NetRecoveryKeepsTheWholeZeroOnlyWhenBothSumsAreWholeZeros) {
  EXPECT_EQ(number_text(net_recovery(0, 0)), "0");
  EXPECT_EQ(number_text(net_recovery(0, 2380.0)), "-2380.0");
  EXPECT_EQ(number_text(net_recovery(400000.0, 0)), "400000.0");
  EXPECT_EQ(number_text(net_recovery(150.5, 50.5)), "100.0");
}

TEST(CsvTest, EmptyLedgerIsTheByteOrderMarkAndTheHeaderRow) {
  EXPECT_EQ(ledger_csv(Json::array()),
            "\xEF\xBB\xBF"
            "案件编号,赔案号,被保险人,联系电话,险种,出险日期,赔付金额,赔付日期,追偿金额,已回款,"
            "回收率,费用合计,净回收,第三方责任人,联系电话,受理法院,法院案号,立案日期,开庭日期,"
            "执行案号,诉讼时效截止,状态,承办律师,经办人,下一步待办,待办日期,财产线索,备注\r\n");
}

}  // namespace
}  // namespace qelvan
