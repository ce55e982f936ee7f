// Forms with unsaved changes: each open form with changes registers a check here. Closing the
// dialog, leaving the page (the browser's Back included) and reloading or closing the tab ask
// first, so typed work is never thrown away without the user saying so.
import { onBeforeUnmount, type Ref } from 'vue'
import { ElMessageBox } from 'element-plus'
import type { Router } from 'vue-router'
import { isSignedIn } from '@/api/session'

export const MSG_DISCARD = '放弃已填写的内容？'

const checks = new Set<() => boolean>()
// Other reasons to keep the tab open (a form kept across a forced sign-in).
const holds = new Set<() => boolean>()

export function hasUnsavedWork(): boolean {
  for (const check of checks) if (check()) return true
  for (const hold of holds) if (hold()) return true
  return false
}

export function holdTab(check: () => boolean): () => void {
  holds.add(check)
  return () => holds.delete(check)
}

let asking: Promise<boolean> | null = null

/** Asks 「放弃已填写的内容？」; true when the user chooses to discard. */
export function confirmDiscard(): Promise<boolean> {
  if (asking) return asking
  asking = ElMessageBox.confirm(MSG_DISCARD, '未保存的内容', {
    confirmButtonText: '放弃',
    cancelButtonText: '继续填写',
    type: 'warning',
    // Back changes the address: the question must stay until it is answered.
    closeOnHashChange: false,
    distinguishCancelAndClose: false,
  })
    .then(() => true)
    .catch(() => false)
    .finally(() => {
      asking = null
    })
  return asking
}

/**
 * Registers a form while it is open. `dirty` tells whether it holds changes; the returned
 * function asks before it closes (for the dialog's before-close, Esc and its 取消 button).
 */
export function useUnsavedForm(open: Ref<boolean> | (() => boolean), dirty: () => boolean) {
  const isOpen = typeof open === 'function' ? open : () => open.value
  const check = () => isOpen() && dirty()
  checks.add(check)
  onBeforeUnmount(() => checks.delete(check))
  return async function mayClose(): Promise<boolean> {
    if (!check()) return true
    return confirmDiscard()
  }
}

/** A snapshot of a form's values, to compare with later. */
export function snapshot(value: unknown): string {
  return JSON.stringify(value)
}

export function installUnsavedGuards(router: Router) {
  router.beforeEach(async (to, from) => {
    // A lost session moves the page to sign-in by itself: the form is kept then (kept_drafts.ts).
    if (!isSignedIn() || to.path === from.path || !hasFormChanges()) return true
    return confirmDiscard()
  })
  window.addEventListener('beforeunload', (event) => {
    if (!hasUnsavedWork()) return
    event.preventDefault()
    event.returnValue = ''
  })
}

function hasFormChanges(): boolean {
  for (const check of checks) if (check()) return true
  return false
}
