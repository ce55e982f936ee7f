// Hands a blob (a server file fetched with the session, or bytes made in the page) to the browser
// as a download. In the desktop window a blob download is saved into the user's download folder.
export function saveBlob(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.style.display = 'none'
  document.body.appendChild(link)
  link.click()
  link.remove()
  // Give the browser time to start reading the blob before it goes.
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}

/** A name that every file system accepts: path and reserved characters become "-". */
export function safeFileName(name: string): string {
  return name.replace(/[\\/:*?"<>|\r\n\t]+/g, '-').replace(/^[.\s]+|[.\s]+$/g, '') || '文件'
}
