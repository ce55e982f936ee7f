// Hands bytes made in the page to the browser, or the desktop window, as a download, the same
// way the API client's download helper does with a server file.
import { saveBlob } from '@/utils/save_blob'

export function saveBytes(bytes: ArrayBuffer, name: string, type: string): void {
  saveBlob(new Blob([bytes], { type }), name)
}
