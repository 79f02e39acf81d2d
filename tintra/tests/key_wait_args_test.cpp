/*
 * Checks how a key wait's command-line arguments and TINTRA_KEY_* values become a request, or an
 * error that names what was refused. Argument lists go through the parse helper to
 * parse_key_wait_args, which gives either an error with the offending text or a request holding
 * the chip path, the line and the register pokes. Single register numbers and the TINTRA_KEY_*
 * values are given straight to their own parsers. Where an input has several faults, the cases
 * also fix which one is reported. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key_wait_args.h"

namespace tintra {
namespace {

// The vector is gone once this returns, but the strings it points to belong to the caller. The
// tests can therefore still read chip_path and offending from the result, as long as those strings
// outlive it.
KeyWaitArgs parse(std::vector<const char*> args)
{
    return parse_key_wait_args(args);
}

// The list starts at the chip path, without a program name, so the line is the second argument.
// One argument or none is a usage error, not a bad line.
TEST(KeyWaitArgs, NeedsTheLineArgument)
{
    EXPECT_EQ(parse({"/dev/gpiochip0"}).error, KeyWaitArgError::usage);
    EXPECT_EQ(parse({}).error, KeyWaitArgError::usage);
}

TEST(KeyWaitArgs, LineInAutomaticBaseUpTo255)
{
    // The prefix picks the base: "024" is octal, 2 * 8 + 4 = 20, and "0x14" is hexadecimal, 16 + 4
    // = 20. The limit applies to the value, not to the digits: "0377" is 255 and passes, "0400" is
    // 256 and does not.
    const struct {
        const char* text;
        int line;  // -1: bad line
    } table[] = {
        {"0", 0},
        {"20", 20},
        {"255", 255},
        {"0x14", 20},
        {"0X14", 20},
        {"024", 20},
        {" 9", 9},
        {"\t9", 9},
        {"+17", 17},
        {"-0", 0},
        {"0x11", 17},
        {"0xff", 255},
        {"0377", 255},
        {"256", -1},
        {"-1", -1},
        {"0x100", -1},
        {"0400", -1},
        // a register value's wrap modulo 2^32 would make this line 1
        {"-4294967295", -1},
        {"4294967313", -1},
        {"99999999999999999999", -1},
        {"-99999999999999999999", -1},
    };
    for (const auto& entry : table) {
        const KeyWaitArgs parsed = parse({"chip", entry.text});
        if (entry.line < 0) {
            EXPECT_EQ(parsed.error, KeyWaitArgError::bad_line) << entry.text;
            EXPECT_STREQ(parsed.offending, entry.text);
        } else {
            EXPECT_EQ(parsed.error, KeyWaitArgError::none) << entry.text;
            EXPECT_EQ(parsed.request.line, static_cast<unsigned>(entry.line)) << entry.text;
        }
    }
}

// strtol alone read "abc" as line 0 and "17x" as line 17: the registers were
// written and the wait began on a line nobody named. Such a line is refused,
// named, before the register arguments are looked at.
TEST(KeyWaitArgs, LineThatIsNotWhollyANumberIsRefused)
{
    // Several of these begin with a valid number: in "08" and "019" the leading 0 means octal, so
    // the number ends before the 8 or the 9, and the rest makes the argument bad. Leading white
    // space is accepted before a number, but white space after it or alone is not.
    const char* const typos[] = {
        "abc", "17x", "",    " ",   "1 7", "17 ",  "17\n", "0x",  "0X",   "08",  "019",
        "-",   "+",   "--1", "- 1", "+-1", "0x-1", "1e1",  "0b1", "17.0", "x17", "\xD9\xA3",
    };
    for (const char* typo : typos) {
        // The same bad line is tried with no register argument, with half a pair, with a good pair
        // and with a pair whose value is bad. The second and fourth lists hold a pairs or
        // bad_register fault too, yet bad_line must win.
        for (const std::vector<const char*>& args :
             {std::vector<const char*>{"chip", typo}, std::vector<const char*>{"chip", typo, "1"},
              std::vector<const char*>{"chip", typo, "0x3F200004", "1"},
              std::vector<const char*>{"chip", typo, "0x3F200004", "foo"}}) {
            const KeyWaitArgs parsed = parse(args);
            EXPECT_EQ(parsed.error, KeyWaitArgError::bad_line)
                << "'" << typo << "' with " << args.size() - 2 << " more";
            // Both sides are const char*, so this compares addresses: offending must be the very
            // pointer passed in, not a copy of its text.
            EXPECT_EQ(parsed.offending, typo) << "'" << typo << "'";
        }
    }
}

TEST(KeyWaitArgs, RegisterArgumentsComeInUpTo16Pairs)
{
    // Owns the text behind the pointers in args. It is filled completely before the first c_str()
    // is taken, because growing the vector later could move the strings and leave those pointers
    // dangling.
    std::vector<std::string> numbers;
    for (int i = 0; i < 34; ++i)
        numbers.push_back(std::to_string(0x1000 + i));
    // The count runs to 34 because 33 is refused for being odd as well; only 34, an even count,
    // shows that a 17th pair is refused for the limit alone.
    for (std::size_t count = 0; count <= 34; ++count) {
        std::vector<const char*> args{"/dev/gpiochip0", "5"};
        for (std::size_t i = 0; i < count; ++i)
            args.push_back(numbers[i].c_str());
        const KeyWaitArgs parsed = parse(args);
        if (count % 2 != 0 || count > 32) {
            EXPECT_EQ(parsed.error, KeyWaitArgError::pairs) << count;
            continue;
        }
        // An assertion that stops the test, since the loop below indexes pokes by this count.
        ASSERT_EQ(parsed.error, KeyWaitArgError::none) << count;
        ASSERT_EQ(parsed.request.poke_count, count / 2);
        EXPECT_STREQ(parsed.request.chip_path, "/dev/gpiochip0");
        // Arguments alternate address and value, so pair 3 must hold 0x1006 and 0x1007. A swap or
        // a shift by one would show.
        for (std::size_t pair = 0; pair < count / 2; ++pair) {
            EXPECT_EQ(parsed.request.pokes[pair].address, 0x1000 + 2 * pair);
            EXPECT_EQ(parsed.request.pokes[pair].value, 0x1000 + 2 * pair + 1);
        }
    }
}

TEST(KeyWaitArgs, RegisterNumbersAreUnsigned32Bit)
{
    // A minus sign wraps modulo 2^32: "-1" becomes 0xFFFFFFFF, and "-4294967295" becomes 2^32 -
    // 4294967295 = 1.
    const KeyWaitArgs parsed = parse({"c", "1", "0xFE200000", "0", "0377", "-1", "-4294967295",
                                      "4294967295", "0X3f200004", "+12"});
    ASSERT_EQ(parsed.error, KeyWaitArgError::none);
    EXPECT_EQ(parsed.request.pokes[0].address, 0xFE200000u);
    EXPECT_EQ(parsed.request.pokes[0].value, 0u);
    EXPECT_EQ(parsed.request.pokes[1].address, 0377u);
    EXPECT_EQ(parsed.request.pokes[1].value, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.request.pokes[2].address, 1u);
    EXPECT_EQ(parsed.request.pokes[2].value, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.request.pokes[3].address, 0x3F200004u);
    EXPECT_EQ(parsed.request.pokes[3].value, 12u);

    // A number wider than 32 bits would land on a different register than
    // asked for; it is refused, naming the argument.
    for (const char* wide :
         {"0x100000000", "4294967296", "-4294967296", "0x1FE200000", "99999999999999999999999"}) {
        // The width is judged before the sign is applied: "-4294967296" would wrap to 0, but its
        // magnitude needs 33 bits, so it is refused.
        const KeyWaitArgs refused = parse({"c", "1", "0x3F200000", wide});
        EXPECT_EQ(refused.error, KeyWaitArgError::bad_register) << wide;
        EXPECT_STREQ(refused.offending, wide);
    }
}

// A typo in an address or a value must not become a store to physical
// memory: strtoul alone reads "foo" as 0 and "0x3F20000O" (letter O) as
// 0x3F20000. Such an argument, in either place of any pair, is refused and
// named, whatever the pairs before it.
TEST(KeyWaitArgs, RegisterArgumentsThatAreNotWholeNumbersAreRefused)
{
    const char* const typos[] = {
        "foo", "0x3F20000O", "12junk", "0x",  "0X",  "08",  "09",   "0x12 ", "1 2", "",
        " ",   "-",          "+",      "--1", "- 1", "+-1", "0x-1", "0x+1",  "1e3", "0b101",
    };
    const std::vector<const char*> good = {"/dev/gpiochip0", "5", "0x3F200000", "1",
                                           "0x3F200004",     "2"};
    // The unchanged list has to parse first; otherwise the refusals below could come from
    // something other than the typo put in.
    ASSERT_EQ(parse(good).error, KeyWaitArgError::none);
    for (const char* typo : typos) {
        // Places 2 to 5 are the address and value of both pairs. Each round starts from a fresh
        // copy of good, so exactly one argument is bad.
        for (std::size_t place = 2; place < good.size(); ++place) {
            std::vector<const char*> args = good;
            args[place] = typo;
            const KeyWaitArgs refused = parse(args);
            EXPECT_EQ(refused.error, KeyWaitArgError::bad_register)
                << "'" << typo << "' as argument " << place;
            EXPECT_EQ(refused.offending, typo) << "'" << typo << "' as argument " << place;
        }
    }
}

TEST(ParseRegisterNumber, IsStrtoulOnA32BitBoardForWholeNumbersOnly)
{
    // The optional keeps a refusal apart from a real zero: "0x0" gives 0 while "0x" gives nullopt.
    // "-2" gives 2^32 - 2, as where unsigned long has 32 bits.
    const struct {
        const char* text;
        std::optional<std::uint32_t> expected;
    } table[] = {
        {"  +0x10", 0x10u},
        {"\t7", 7u},
        {"-2", 0xFFFFFFFEu},
        {"-0", 0u},
        {"0", 0u},
        {"00", 0u},
        {"0x0", 0u},
        {"017", 017u},
        {"0xffffffff", 0xFFFFFFFFu},
        {"--1", std::nullopt},
        {"- 1", std::nullopt},
        {"0x", std::nullopt},
        {"09", std::nullopt},  // octal: the 9 is no octal digit
        {"0x3F20000O", std::nullopt},
        {"10 ", std::nullopt},
        {"10\n", std::nullopt},
    };
    for (const auto& entry : table)
        EXPECT_EQ(parse_register_number(entry.text), entry.expected) << "'" << entry.text << "'";
}

// The TINTRA_KEY_* values (null: unset): any one set asks for the edge
// wait; the first refused is named with its value, in the order bias,
// debounce, time-out.
TEST(KeyLineOptions, EachVariableOrTheFirstOneRefused)
{
    // A set value of 0 still counts: debounce "0" turns the edge wait on, and time-out "0" sets
    // has_timeout, which tells it from no time-out. The top debounce, 4294967 ms, is the last
    // whole millisecond whose microseconds fit 32 bits: 4294967000 does, 4294968000 does not.
    // These numbers are stricter than the line and register ones: " 10" and "+5" are refused.
    const struct {
        const char* bias;
        const char* debounce;
        const char* timeout;
        KeyLineOptions expected;
        const char* bad_variable;  // null: none refused
        const char* bad_value;
    } table[] = {
        {nullptr, nullptr, nullptr, {}, nullptr, nullptr},
        {"", "", "", {}, nullptr, nullptr},
        {"pull-up",
         nullptr,
         nullptr,
         {true, GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 0, false, 0},
         nullptr,
         nullptr},
        {"pull-down",
         nullptr,
         nullptr,
         {true, GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, 0, false, 0},
         nullptr,
         nullptr},
        {"disabled",
         nullptr,
         nullptr,
         {true, GPIO_V2_LINE_FLAG_BIAS_DISABLED, 0, false, 0},
         nullptr,
         nullptr},
        {nullptr, "0", nullptr, {true, 0, 0, false, 0}, nullptr, nullptr},
        {nullptr, "4294967", nullptr, {true, 0, max_debounce_ms, false, 0}, nullptr, nullptr},
        {nullptr, nullptr, "0", {true, 0, 0, true, 0}, nullptr, nullptr},
        {nullptr, nullptr, "2147483647", {true, 0, 0, true, max_timeout_ms}, nullptr, nullptr},
        {"pull-up",
         "20",
         "30000",
         {true, GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 20, true, 30000},
         nullptr,
         nullptr},
        {"up", nullptr, nullptr, {}, "TINTRA_KEY_BIAS", "up"},
        {"Pull-Up", nullptr, nullptr, {}, "TINTRA_KEY_BIAS", "Pull-Up"},
        {"pull-up ", "x", nullptr, {}, "TINTRA_KEY_BIAS", "pull-up "},
        {nullptr, "4294968", nullptr, {}, "TINTRA_KEY_DEBOUNCE_MS", "4294968"},
        {nullptr, " 10", nullptr, {}, "TINTRA_KEY_DEBOUNCE_MS", " 10"},
        {"pull-up", "10ms", "x", {}, "TINTRA_KEY_DEBOUNCE_MS", "10ms"},
        {nullptr, nullptr, "+5", {}, "TINTRA_KEY_TIMEOUT_MS", "+5"},
        {nullptr, "5", "2147483648", {}, "TINTRA_KEY_TIMEOUT_MS", "2147483648"},
        {nullptr, nullptr, "-1", {}, "TINTRA_KEY_TIMEOUT_MS", "-1"},
    };
    for (const auto& entry : table) {
        const std::string shown = "case " + std::to_string(&entry - table);
        const KeyLineChoice choice =
            parse_key_line_options(entry.bias, entry.debounce, entry.timeout, nullptr);
        EXPECT_STREQ(choice.bad_variable, entry.bad_variable) << shown;
        EXPECT_EQ(choice.bad_value, entry.bad_value) << shown;
        // After a refusal only the variable and its value are checked; the options are not
        // compared, so those rows leave expected empty.
        if (entry.bad_variable != nullptr)
            continue;
        const KeyLineOptions& options = choice.options;
        EXPECT_EQ(options.edge_wait, entry.expected.edge_wait) << shown;
        EXPECT_EQ(options.bias_flag, entry.expected.bias_flag) << shown;
        EXPECT_EQ(options.debounce_ms, entry.expected.debounce_ms) << shown;
        EXPECT_EQ(options.has_timeout, entry.expected.has_timeout) << shown;
        EXPECT_EQ(options.timeout_ms, entry.expected.timeout_ms) << shown;
        EXPECT_FALSE(options.active_high) << shown;
    }
}

// TINTRA_KEY_ACTIVE: "high" or "low" exactly, unset or empty being low. The
// level alone asks for no edge wait, so "low" is the run without it; with
// another variable the wait is for the level's edge. It is named last when
// another variable is refused too.
TEST(KeyLineOptions, ActiveLevelHighOrLow)
{
    // "high" alone sets active_high but leaves edge_wait false; it takes the bias in the
    // "pull-down" row to turn the wait on. The match is exact, so a capital letter or a stray
    // space is refused.
    const struct {
        const char* bias;
        const char* active;
        bool edge_wait;
        bool active_high;
        const char* bad_variable;  // null: none refused
    } table[] = {
        {nullptr, nullptr, false, false, nullptr},
        {nullptr, "", false, false, nullptr},
        {nullptr, "low", false, false, nullptr},
        {nullptr, "high", false, true, nullptr},
        {"pull-down", "high", true, true, nullptr},
        {"pull-up", "low", true, false, nullptr},
        {nullptr, "High", false, false, "TINTRA_KEY_ACTIVE"},
        {nullptr, "HIGH", false, false, "TINTRA_KEY_ACTIVE"},
        {nullptr, "high ", false, false, "TINTRA_KEY_ACTIVE"},
        {nullptr, " low", false, false, "TINTRA_KEY_ACTIVE"},
        {nullptr, "1", false, false, "TINTRA_KEY_ACTIVE"},
        {nullptr, "active-high", false, false, "TINTRA_KEY_ACTIVE"},
        {"pull-up", "rising", false, false, "TINTRA_KEY_ACTIVE"},
        {"up", "rising", false, false, "TINTRA_KEY_BIAS"},
    };
    for (const auto& entry : table) {
        // A null pointer must not be appended to a std::string, so unset values are shown as
        // "(unset)".
        const std::string shown = std::string("'") + (entry.active ? entry.active : "(unset)") +
                                  "' with bias " + (entry.bias ? entry.bias : "(unset)");
        // Debounce and time-out stay unset, so only the bias can ask for the edge wait here.
        const KeyLineChoice choice =
            parse_key_line_options(entry.bias, nullptr, nullptr, entry.active);
        EXPECT_STREQ(choice.bad_variable, entry.bad_variable) << shown;
        if (entry.bad_variable != nullptr) {
            // The expected value follows the variable named: bias "up" with level "rising" must
            // report "up", while "pull-up" with "rising" must report "rising".
            EXPECT_STREQ(choice.bad_value, std::string_view(entry.bad_variable) == "TINTRA_KEY_BIAS"
                                               ? entry.bias
                                               : entry.active)
                << shown;
            continue;
        }
        EXPECT_EQ(choice.options.edge_wait, entry.edge_wait) << shown;
        EXPECT_EQ(choice.options.active_high, entry.active_high) << shown;
    }
}

}  // namespace
}  // namespace tintra
