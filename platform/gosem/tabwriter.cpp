#include "platform/gosem/tabwriter.h"

#include <algorithm>
#include <cstddef>

#include "platform/gosem/utf8.h"

namespace vorn::gosem {

TabWriter::TabWriter(ByteWriter& output, int minwidth, int tabwidth, int padding, char padchar)
    : output_(&output),
      minwidth_(minwidth),
      tabwidth_(tabwidth),
      padding_(padding),
      padchar_(padchar) {
  Reset();
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  end_char_ = 0;
  lines_.clear();
  widths_.clear();
  AddLine();
}

void TabWriter::AddLine() { lines_.emplace_back(); }

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += static_cast<std::ptrdiff_t>(RuneCount(std::string_view(buf_).substr(pos_)));
  pos_ = buf_.size();
}

std::size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  std::vector<Cell>& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::EndEscape() {
  // The two escape bytes take no room.
  UpdateWidth();
  cell_.width -= 2;
  pos_ = buf_.size();
  end_char_ = 0;
}

void TabWriter::WritePadding(std::ptrdiff_t textw, std::ptrdiff_t cellw) {
  if (padchar_ == '\t') {
    if (tabwidth_ == 0) return;  // tabs have no width: no padding is possible
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    const std::ptrdiff_t n = cellw - textw;
    if (n > 0) out_.append(static_cast<std::size_t>((n + tabwidth_ - 1) / tabwidth_), '\t');
    return;
  }
  if (cellw > textw) out_.append(static_cast<std::size_t>(cellw - textw), padchar_);
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) WritePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      // The last buffered line has no line end yet: its unfinished cell goes out as it is.
      out_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      out_ += '\n';
    }
  }
  return pos;
}

std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t current = line0; current < line1; ++current) {
    // The last cell of a line is not a column cell.
    if (column + 1 >= lines_[current].size()) continue;
    // A block of this column starts here: the lines before it go out first.
    pos = WriteLines(pos, line0, current);
    line0 = current;
    std::ptrdiff_t width = minwidth_;
    for (; current < line1; ++current) {
      const std::vector<Cell>& line = lines_[current];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + padding_);
    }
    // The columns to the right are formatted knowing the widths up to this one.
    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    line0 = current;
    if (current == line1) break;
  }
  return WriteLines(pos, line0, line1);
}

Status TabWriter::FlushBuffered() {
  if (cell_.size > 0) {
    if (end_char_ != 0) EndEscape();  // an unfinished escape ends here
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
  Reset();
  if (out_.empty()) return Ok();
  std::string text = std::move(out_);
  out_.clear();
  return output_->Write(text);
}

Status TabWriter::Write(std::string_view chunk) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char ch = chunk[i];
    if (end_char_ == 0) {
      if (ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f') {
        Append(chunk.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        const std::size_t cells = TerminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          AddLine();
          // A line of one cell does not shape the lines after it (its one cell is its last),
          // so what is buffered can be written; a form feed always ends the block.
          if (ch == '\f' || cells == 1) VORN_TRY(FlushBuffered(), "");
        }
      } else if (ch == kEscape) {
        Append(chunk.substr(n, i - n));
        UpdateWidth();
        n = i;
        end_char_ = kEscape;
      }
    } else if (ch == end_char_) {
      Append(chunk.substr(n, i + 1 - n));
      n = i + 1;
      EndEscape();
    }
  }
  Append(chunk.substr(n));
  return Ok();
}

Status TabWriter::Flush() { return FlushBuffered(); }

}  // namespace vorn::gosem
