// Turns a drafted text into a Word document: the title centred in bold, then one paragraph per
// line, in a CJK serif font (宋体 on Windows, Noto Serif CJK SC on Linux). The docx library is
// loaded only when a user asks for a Word file, so it does not weigh on every page load.

const CJK_FONT = { ascii: 'Times New Roman', hAnsi: 'Times New Roman', eastAsia: '宋体', cs: 'Noto Serif CJK SC' }

/** Markdown-style headings and bold markers that models like to write, read as plain text. */
function readLine(line: string): { text: string; heading: boolean } {
  const heading = /^\s{0,3}#{1,6}\s+/.test(line)
  const text = line.replace(/^\s{0,3}#{1,6}\s+/, '').replace(/\*\*(.+?)\*\*/g, '$1')
  return { text, heading }
}

export async function wordDocument(title: string, body: string): Promise<Blob> {
  const { AlignmentType, Document, Packer, Paragraph, TextRun } = await import('docx')
  const paragraphs = [
    new Paragraph({
      alignment: AlignmentType.CENTER,
      spacing: { after: 240 },
      children: [new TextRun({ text: title, bold: true, size: 32, font: CJK_FONT })],
    }),
  ]
  for (const raw of body.replace(/\r\n?/g, '\n').split('\n')) {
    const { text, heading } = readLine(raw)
    paragraphs.push(
      new Paragraph({
        spacing: { line: 360, after: heading ? 120 : 60 },
        children: [new TextRun({ text, bold: heading, size: 24, font: CJK_FONT })],
      }),
    )
  }
  const document = new Document({
    creator: '保险诉讼追偿案件管理系统',
    title,
    styles: { default: { document: { run: { font: CJK_FONT, size: 24 } } } },
    sections: [{ children: paragraphs }],
  })
  return Packer.toBlob(document)
}
