/*
 * Turns a list's name template into an open file and gives a failure to open or read it a reason
 * that names the file.
 */
#include "admission/list_file.h"

#include "platform/failure_reason.h"
#include "settings/line_reader.h"
#include "templates/template.h"

int OpenListFile(const char* tmpl, InputFile* file, std::string* name) {
  const char* path = ExpandFileName(tmpl);
  if (!path) return -1;
  name->assign(path);
  if (OpenInputFile(file, name->c_str()) != 0) {
    SetFailureReasonFromError(name->c_str());
    return -1;
  }
  return 0;
}

void NoteListReadFailure(const InputFile& file, const std::string& name, int line_number) {
  // The flag tells a read error from a line that was too long; only the latter needs the line
  // number.
  if (file.failed) {
    SetFailureReasonFromError(name.c_str());
  } else {
    SetFailureReason("%s:%d: the line is longer than %d characters", name.c_str(), line_number, kFoldedLineLimit - 1);
  }
}
