#include "templates/shell_quote.h"

#include <vector>

std::string ShellQuote(const char* text) {
  std::string quoted = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') {
      quoted += "'\\''";
    } else {
      quoted += *p;
    }
  }
  quoted += '\'';
  return quoted;
}

namespace {

// What the shell is reading at a point of the command line. Single quotes need no frame:
// nothing nests inside them, so the scan skips to their end at once.
enum class Frame { Command, DoubleQuotes, Backquotes, CommandSubstitution, Parameter, Arithmetic };

struct Open {
  Frame frame;
  int parens;  // "(" inside a $( ... ) or $(( ... )) still waiting for their ")"
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A "#" starts a comment only where a word could start.
bool StartsWord(const char* text, size_t i) {
  if (i == 0) return true;
  char prev = text[i - 1];
  return IsBlank(prev) || prev == ';' || prev == '&' || prev == '|' || prev == '(' || prev == ')' ||
         prev == '<' || prev == '>';
}

// Index of the "'" that ends single quotes opened before i; n when they are still open.
size_t SingleQuoteEnd(const char* text, size_t n, size_t i) {
  while (i < n && text[i] != '\'') ++i;
  return i;
}

}  // namespace

int BareForShell(const char* text, size_t n) {
  std::vector<Open> stack{{Frame::Command, 0}};
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    Frame top = stack.back().frame;
    bool command = top == Frame::Command || top == Frame::CommandSubstitution;
    if (c == '\\') {
      if (i + 1 >= n) return 0;  // the word would be escaped
      ++i;
      continue;
    }
    if (top == Frame::Backquotes) {
      // Quotes do not hide a "`": the next unescaped one ends the command.
      if (c == '`') stack.pop_back();
      continue;
    }
    if ((top == Frame::Parameter || top == Frame::Arithmetic) && (c == '\'' || c == '"' || c == '`')) {
      // Shells disagree on quotes inside ${...} and $((...)): dash takes the "'" in
      // "${x:-'}" for a plain character, bash for a quote.
      return 0;
    }
    if (c == '`') {
      stack.push_back({Frame::Backquotes, 0});
    } else if (c == '"') {
      if (top == Frame::DoubleQuotes) {
        stack.pop_back();
      } else {
        stack.push_back({Frame::DoubleQuotes, 0});
      }
    } else if (c == '\'' && command) {
      i = SingleQuoteEnd(text, n, i + 1);
      if (i >= n) return 0;
    } else if (c == '$') {
      if (i + 1 >= n) return 0;  // "$" right before the quoted word: bash reads $'...' otherwise
      char next = text[i + 1];
      if (next == '(' && i + 2 < n && text[i + 2] == '(') {
        stack.push_back({Frame::Arithmetic, 1});
        i += 2;
      } else if (next == '(') {
        stack.push_back({Frame::CommandSubstitution, 0});
        ++i;
      } else if (next == '{') {
        stack.push_back({Frame::Parameter, 0});
        ++i;
      } else if (next == '\'' && command) {
        return 0;  // bash reads $'a\'b' as one quoted word, dash as "$", 'a\' and b': unknowable
      }
    } else if (c == '(' && (top == Frame::CommandSubstitution || top == Frame::Arithmetic)) {
      ++stack.back().parens;
    } else if (c == ')' && (top == Frame::CommandSubstitution || top == Frame::Arithmetic)) {
      if (stack.back().parens > 0) {
        --stack.back().parens;
      } else {
        stack.pop_back();
      }
    } else if (c == '}' && top == Frame::Parameter) {
      stack.pop_back();
    } else if (c == '#' && (top == Frame::Command || top == Frame::CommandSubstitution) && StartsWord(text, i)) {
      // A comment runs to the end of the line; a command line is one line.
      while (i < n && text[i] != '\n') ++i;
      if (i >= n) return 0;
    }
  }
  return stack.size() == 1 ? 1 : 0;
}
