// The validators of sidecar arguments: a small regular-expression engine (Thompson construction, simulated
// breadth-first) so that an argument of any length is judged in linear time without deep recursion.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_decode.hpp"
#include "base/white_space.hpp"
#include "shell/scope.hpp"

namespace shell::scope {

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Membership is tested against every inclusive range and then flipped by negated: for \D (digit
// ranges, negated) the character '5' falls in 0-9, so in is true and contains returns false.
struct CharClass {
    Ranges ranges;
    bool negated = false;
    bool contains(char32_t c) const {
        bool in = std::any_of(ranges.begin(), ranges.end(), [c](auto r) { return c >= r.first && c <= r.second; });
        return in != negated;
    }
};

// Built once on first use and shared by every \d and \D; only ASCII digits count.
const Ranges& digit_ranges() {
    static const Ranges r{{'0', '9'}};
    return r;
}
// ASCII letters, digits and underscore only; contains scans every range, so their order does not
// matter.
const Ranges& word_ranges() {
    static const Ranges r{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
    return r;
}
// Unicode White_Space.
const Ranges& space_ranges() {
    // A copy of the shared table, made once and reused by every \s and \S.
    static const Ranges r(base::kWhiteSpaceRanges.begin(), base::kWhiteSpaceRanges.end());
    return r;
}

// Decodes one UTF-8 scalar value at s[i]; advances i. Nothing for an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
    auto c = base::decode_utf8_at(s, i);
    // On an invalid sequence i is left where it was, and the parser and the matcher each give up
    // at once.
    if (!c.valid) return std::nullopt;
    i += c.length;
    return c.value;
}

// A node of the parsed pattern: concat and alternate hold any number of children, star, plus and
// quest exactly one, and char_class refers by class_index into the class vector that the parser
// fills. An empty node matches the empty string and emits no code.
struct Node {
    enum class Kind { empty, literal, any, char_class, concat, alternate, star, plus, quest, line_start, line_end };
    Kind kind = Kind::empty;
    char32_t ch = 0;
    int class_index = -1;
    std::vector<Node> children;
};

// Recursive descent over the pattern's bytes, with i_ as the shared cursor. Classes go into the
// caller's vector so that nodes keep only indices, which stay valid in the compiled program.
// Recursion deepens only with the nesting of groups in the pattern, never with the text.
class Parser {
public:
    Parser(std::string_view p, std::vector<CharClass>& classes) : p_(p), classes_(classes) {}

    std::expected<Node, std::string> parse() {
        auto n = alternation();
        if (!n) return n;
        // Alternation stops only at the end or at ')', so stopping early at the top level means a
        // ')' with no '('.
        if (i_ != p_.size()) return fail("unmatched \")\"");
        return n;
    }

private:
    std::unexpected<std::string> fail(const std::string& why) const {
        return std::unexpected("invalid validator \"" + std::string(p_) + "\": " + why);
    }

    // Reads branches separated by '|'; a branch may be empty, so "a|" has an empty second branch.
    // A single branch is returned as itself.
    std::expected<Node, std::string> alternation() {
        Node alt{Node::Kind::alternate, 0, -1, {}};
        while (true) {
            auto c = concatenation();
            if (!c) return c;
            alt.children.push_back(std::move(*c));
            if (i_ < p_.size() && p_[i_] == '|') {
                ++i_;
                continue;
            }
            break;
        }
        if (alt.children.size() == 1) return std::move(alt.children.front());
        return alt;
    }

    std::expected<Node, std::string> concatenation() {
        Node cat{Node::Kind::concat, 0, -1, {}};
        while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
            auto a = atom();
            if (!a) return a;
            Node node = std::move(*a);
            // Quantifiers stack: "a**" becomes star(star(a)). The matcher's per-step marks keep
            // such nested loops from running forever.
            while (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) {
                const char q = p_[i_++];
                // A lazy marker changes which match is found, not whether there is one.
                if (i_ < p_.size() && p_[i_] == '?') ++i_;
                Node rep{q == '*' ? Node::Kind::star : q == '+' ? Node::Kind::plus : Node::Kind::quest, 0, -1, {}};
                rep.children.push_back(std::move(node));
                node = std::move(rep);
            }
            // A '{' right after an atom or its quantifiers is refused rather than taken as a
            // literal, so no counted repetition is silently misread.
            if (i_ < p_.size() && p_[i_] == '{') return fail("counted repetition is not supported");
            cat.children.push_back(std::move(node));
        }
        // Reached for an empty group or an empty branch, such as "()" or "a||b".
        if (cat.children.empty()) return Node{};
        if (cat.children.size() == 1) return std::move(cat.children.front());
        return cat;
    }

    // Only called with i_ inside the pattern and not at '|' or ')', which concatenation stops at.
    std::expected<Node, std::string> atom() {
        const char c = p_[i_];
        switch (c) {
        case '(': {
            ++i_;
            // "(?:" is accepted as a plain group; since only whether the text matches is reported,
            // capturing and non-capturing groups behave alike.
            if (p_.substr(i_, 2) == "?:") i_ += 2;
            else if (i_ < p_.size() && p_[i_] == '?') return fail("group flags are not supported");
            auto inner = alternation();
            if (!inner) return inner;
            if (i_ >= p_.size() || p_[i_] != ')') return fail("unclosed group");
            ++i_;
            return inner;
        }
        case '[':
            return char_class();
        case '.':
            ++i_;
            return Node{Node::Kind::any, 0, -1, {}};
        case '^':
            ++i_;
            return Node{Node::Kind::line_start, 0, -1, {}};
        case '$':
            ++i_;
            return Node{Node::Kind::line_end, 0, -1, {}};
        case '*':
        case '+':
        case '?':
            return fail("repetition operator without an operand");
        case '\\': {
            ++i_;
            Ranges ranges;
            bool negated = false;
            auto lit = escape(ranges, negated);
            if (!lit) return std::unexpected(lit.error());
            if (*lit) return Node{Node::Kind::literal, **lit, -1, {}};
            return add_class(CharClass{std::move(ranges), negated});
        }
        default: {
            // Any other byte starts a literal, decoded as a whole UTF-8 sequence so that a
            // multi-byte character is a single literal.
            auto cp = decode_utf8(p_, i_);
            if (!cp) return fail("not UTF-8");
            return Node{Node::Kind::literal, *cp, -1, {}};
        }
        }
    }

    Node add_class(CharClass cls) {
        classes_.push_back(std::move(cls));
        // The index is the class's position in the shared vector, which Inst::x later uses.
        return Node{Node::Kind::char_class, 0, static_cast<int>(classes_.size() - 1), {}};
    }

    // After a backslash: a literal (returned), or a class written into ranges and negated (nothing returned).
    std::expected<std::optional<char32_t>, std::string> escape(Ranges& ranges, bool& negated) {
        if (i_ >= p_.size()) return fail("trailing backslash");
        const char e = p_[i_++];
        const auto set = [&](const Ranges& r, bool neg) -> std::optional<char32_t> {
            ranges = r;
            negated = neg;
            return std::nullopt;
        };
        switch (e) {
        case 'd': return set(digit_ranges(), false);
        case 'D': return set(digit_ranges(), true);
        case 's': return set(space_ranges(), false);
        case 'S': return set(space_ranges(), true);
        case 'w': return set(word_ranges(), false);
        case 'W': return set(word_ranges(), true);
        case 'n': return U'\n';
        case 'r': return U'\r';
        case 't': return U'\t';
        case 'x': {
            // Two bytes must remain: "\x41" gives 0x41, while "\x4" at the end of the pattern
            // fails.
            if (i_ + 2 > p_.size()) return fail("\\x needs two hexadecimal digits");
            char32_t v = 0;
            for (int k = 0; k < 2; ++k) {
                const char h = p_[i_++];
                v <<= 4;
                if (h >= '0' && h <= '9') v |= static_cast<char32_t>(h - '0');
                else if (h >= 'a' && h <= 'f') v |= static_cast<char32_t>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') v |= static_cast<char32_t>(h - 'A' + 10);
                else return fail("\\x needs two hexadecimal digits");
            }
            return v;
        }
        default:
            // Letters and digits not handled above are refused, so "\b" or "\1" fail instead of
            // meaning something else. Other ASCII punctuation is literal, as in "\." or "\\".
            if ((e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))
                return fail(std::string("unsupported escape \\") + e);
            if (static_cast<unsigned char>(e) >= 0x80) return fail("unsupported escape");
            return static_cast<char32_t>(e);
        }
    }

    std::expected<Node, std::string> char_class() {
        // A ']' right after '[' or '[^' is a member, so "[]a]" holds ']' and 'a'.
        ++i_;   // '['
        CharClass cls;
        if (i_ < p_.size() && p_[i_] == '^') {
            cls.negated = true;
            ++i_;
        }
        bool first = true;
        while (true) {
            if (i_ >= p_.size()) return fail("unclosed character class");
            if (p_[i_] == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            auto lo = class_item(cls.ranges);
            if (!lo) return std::unexpected(lo.error());
            if (!*lo) continue;   // a class escape such as \d, already merged
            // A '-' before ']' is literal: "[a-]" holds 'a' and '-'.
            if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
                ++i_;
                auto hi = class_item(cls.ranges);
                if (!hi) return std::unexpected(hi.error());
                // A class escape cannot end a range: "[a-\d]" is refused, as is "[z-a]".
                if (!*hi || **hi < **lo) return fail("invalid range in character class");
                cls.ranges.emplace_back(**lo, **hi);
            } else {
                cls.ranges.emplace_back(**lo, **lo);
            }
        }
        return add_class(std::move(cls));
    }

    // One member of a class: a scalar value (returned) or a class escape merged into ranges.
    std::expected<std::optional<char32_t>, std::string> class_item(Ranges& into) {
        // Inside a class the complement of \D, \S or \W cannot be merged as ranges into the
        // enclosing class, so those are refused.
        if (p_[i_] == '\\') {
            ++i_;
            Ranges r;
            bool neg = false;
            auto lit = escape(r, neg);
            if (!lit) return lit;
            if (*lit) return lit;
            if (neg) return fail("negated class escapes inside a class are not supported");
            into.insert(into.end(), r.begin(), r.end());
            return std::optional<char32_t>{};
        }
        auto cp = decode_utf8(p_, i_);
        if (!cp) return fail("not UTF-8");
        return std::optional<char32_t>{*cp};
    }

    std::string_view p_;
    std::vector<CharClass>& classes_;
    std::size_t i_ = 0;
};

// One instruction: literal, any and char_class consume one scalar value; split, jump and the
// anchors only steer threads; match accepts.
struct Inst {
    enum class Op : std::uint8_t { literal, any, char_class, split, jump, line_start, line_end, match };
    Op op = Op::match;
    char32_t ch = 0;
    int x = 0;   // class index, or the first target of split and jump
    int y = 0;   // the second target of split
};

// Layout for "a|b": 0 split 1,3; 1 literal a; 2 jump 4; 3 literal b; then whatever follows at 4.
// Split and jump targets are patched once the later code exists, since their sizes are unknown
// before.
void emit(const Node& n, std::vector<Inst>& code) {
    using K = Node::Kind;
    using Op = Inst::Op;
    const auto here = [&] { return static_cast<int>(code.size()); };
    switch (n.kind) {
    case K::empty: break;
    case K::literal: code.push_back({Op::literal, n.ch, 0, 0}); break;
    case K::any: code.push_back({Op::any, 0, 0, 0}); break;
    case K::char_class: code.push_back({Op::char_class, 0, n.class_index, 0}); break;
    case K::line_start: code.push_back({Op::line_start, 0, 0, 0}); break;
    case K::line_end: code.push_back({Op::line_end, 0, 0, 0}); break;
    case K::concat:
        for (const auto& c : n.children) emit(c, code);
        break;
    case K::alternate: {
        std::vector<int> jumps;
        for (std::size_t k = 0; k + 1 < n.children.size(); ++k) {
            const int split = here();
            code.push_back({Op::split, 0, split + 1, 0});
            emit(n.children[k], code);
            jumps.push_back(here());
            code.push_back({Op::jump, 0, 0, 0});
            code[static_cast<std::size_t>(split)].y = here();
        }
        emit(n.children.back(), code);
        for (int j : jumps) code[static_cast<std::size_t>(j)].x = here();
        break;
    }
    case K::star: {
        const int split = here();
        code.push_back({Op::split, 0, split + 1, 0});
        emit(n.children.front(), code);
        code.push_back({Op::jump, 0, split, 0});
        code[static_cast<std::size_t>(split)].y = here();
        break;
    }
    case K::plus: {
        const int start = here();
        emit(n.children.front(), code);
        // The split sits at here(), so here() + 1 is the instruction after it; the loop goes back
        // to start.
        code.push_back({Op::split, 0, start, here() + 1});
        break;
    }
    case K::quest: {
        const int split = here();
        code.push_back({Op::split, 0, split + 1, 0});
        emit(n.children.front(), code);
        code[static_cast<std::size_t>(split)].y = here();
        break;
    }
    }
}

}  // namespace

// Built once in compile and only read by full_match.
struct Regex::Program {
    std::vector<Inst> code;
    std::vector<CharClass> classes;
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
    auto program = std::make_shared<Program>();
    Parser parser(pattern, program->classes);
    auto root = parser.parse();
    if (!root) return std::unexpected(root.error());
    emit(*root, program->code);
    // The final match gives every path its end; an empty pattern compiles to this alone and
    // matches only empty text.
    program->code.push_back({Inst::Op::match, 0, 0, 0});
    Regex r;
    r.pattern_ = std::string(pattern);
    r.program_ = std::move(program);
    return r;
}

// The whole text must be consumed: for "a|b" on "b", the threads start at 1 and 3, only 3 takes
// 'b', its successor is the match, and the text is used up, so the result is true.
bool Regex::full_match(std::string_view text) const {
    const auto& code = program_->code;
    const std::size_t size = code.size();
    std::vector<int> current, next, stack;
    // mark[pc] holds the step at which pc was last added, so each pc is added once per step.
    std::vector<std::size_t> mark(size, static_cast<std::size_t>(-1));

    // Adds the threads reachable from pc without consuming input. Positions are byte offsets; the text is
    // decoded one scalar value per step, so nothing grows with its length but the time.
    const auto add = [&](std::vector<int>& list, int start, std::size_t step, std::size_t offset) {
        stack.push_back(start);
        while (!stack.empty()) {
            const int pc = stack.back();
            stack.pop_back();
            const auto upc = static_cast<std::size_t>(pc);
            // Also ends loops that consume nothing, such as in "(a*)*", within one step.
            if (mark[upc] == step) continue;
            mark[upc] = step;
            const Inst& in = code[upc];
            switch (in.op) {
            case Inst::Op::jump: stack.push_back(in.x); break;
            case Inst::Op::split:
                // x is pushed last so it is explored first; the order changes no result.
                stack.push_back(in.y);
                stack.push_back(in.x);
                break;
            case Inst::Op::line_start:
                // Anchors hold only at the ends of the whole text, not at line breaks.
                if (offset == 0) stack.push_back(pc + 1);
                break;
            case Inst::Op::line_end:
                // The offset given here is already past the scalar just consumed, so '$' holds
                // after the last one.
                if (offset == text.size()) stack.push_back(pc + 1);
                break;
            default: list.push_back(pc); break;
            }
        }
    };

    std::size_t step = 0;
    std::size_t offset = 0;
    add(current, 0, step, offset);
    // Stops early once no thread is alive; invalid UTF-8 in the text means no match.
    while (offset < text.size() && !current.empty()) {
        auto decoded = decode_utf8(text, offset);
        if (!decoded) return false;
        const char32_t c = *decoded;
        ++step;
        next.clear();
        for (int pc : current) {
            const Inst& in = code[static_cast<std::size_t>(pc)];
            bool advance = false;
            switch (in.op) {
            case Inst::Op::literal: advance = in.ch == c; break;
            // '.' takes any scalar but a line feed.
            case Inst::Op::any: advance = c != U'\n'; break;
            case Inst::Op::char_class:
                advance = program_->classes[static_cast<std::size_t>(in.x)].contains(c);
                break;
            default: break;
            }
            if (advance) add(next, pc + 1, step, offset);
        }
        std::swap(current, next);
    }
    // Threads died out before the end of the text.
    if (offset < text.size()) return false;
    return std::any_of(current.begin(), current.end(),
                       [&](int pc) { return code[static_cast<std::size_t>(pc)].op == Inst::Op::match; });
}

}  // namespace shell::scope
