// The vocabularies and version from /api/meta, read once per page load.
import { shallowRef } from 'vue'
import { api } from './client'
import type { Meta } from './types'

export const meta = shallowRef<Meta | null>(null)
let loading: Promise<Meta> | null = null

export function loadMeta(): Promise<Meta> {
  if (meta.value) return Promise.resolve(meta.value)
  if (!loading) {
    loading = api
      .get<Meta & { ok: true }>('/api/meta')
      .then((answer) => {
        meta.value = answer
        return answer
      })
      .finally(() => {
        loading = null
      })
  }
  return loading
}

/** A meta record that came along with another answer (case list, dashboard). */
export function rememberMeta(value: Meta | undefined) {
  if (value && !meta.value) meta.value = value
}
