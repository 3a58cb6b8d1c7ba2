#pragma once
// TabWriter: Go's text/tabwriter.Writer, the column aligner of tab-separated text. Text is
// buffered in cells that end at a tab (or vertical tab); the cells of one column in a run of
// consecutive lines that all have a cell there form a block and are padded to the block's
// widest cell plus the padding; the text after a line's last tab is not a column cell and is
// never padded. Widths count runes (each byte of invalid UTF-8 as one). A line of one cell
// and a form feed flush what is buffered; Flush writes the rest.
//
// Only the behaviour of flags 0 is provided: left alignment, text between two Escape bytes
// (0xff) taken literally with the escapes kept.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::gosem {

class TabWriter final : public ByteWriter {
 public:
  /// The byte that starts and ends an escaped run of text.
  static constexpr char kEscape = '\xff';

  /// Go's NewWriter(output, minwidth, tabwidth, padding, padchar, 0). `output` must outlive the
  /// writer. With padchar '\t' cells are padded with tabs of `tabwidth` columns.
  TabWriter(ByteWriter& output, int minwidth, int tabwidth, int padding, char padchar);

  /// Buffers `chunk`; writes to the output only when a line of one cell or a form feed lets
  /// the buffered lines be formatted. The output's error is returned.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// Formats and writes everything buffered (an unfinished last line included).
  [[nodiscard]] Status Flush();

 private:
  struct Cell {
    std::size_t size = 0;      // bytes of the cell's text in buf_
    std::ptrdiff_t width = 0;  // its width in runes (Go's int: an unfinished escape may
                               // leave it below zero)
    bool htab = false;         // ended by a tab
  };

  void Reset();
  void AddLine();
  void Append(std::string_view text);
  void UpdateWidth();
  std::size_t TerminateCell(bool htab);
  void EndEscape();
  void WritePadding(std::ptrdiff_t textw, std::ptrdiff_t cellw);
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);
  // Formats the buffer, resets it and writes the result.
  [[nodiscard]] Status FlushBuffered();

  ByteWriter* output_;
  std::ptrdiff_t minwidth_;
  std::ptrdiff_t tabwidth_;
  std::ptrdiff_t padding_;
  char padchar_;

  std::string buf_;
  std::size_t pos_ = 0;  // start of the text of the current cell not yet counted in its width
  Cell cell_;
  char end_char_ = 0;  // inside an escape when not 0
  std::vector<std::vector<Cell>> lines_;
  std::vector<std::ptrdiff_t> widths_;
  std::string out_;  // formatted text waiting to be written
};

}  // namespace vorn::gosem
