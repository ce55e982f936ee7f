// The state of the model service as the page sees it: whether an address is configured and
// answers its health check (/api/server/status), and whether drafting is switched on
// (/api/ai/status). Both answers are read together; the check takes up to 6 s on the server.
import { computed, reactive } from 'vue'
import { api } from './client'

export type ServiceLevel = 'checking' | 'off' | 'unconfigured' | 'offline' | 'online' | 'unknown'

export function useModelService() {
  const state = reactive({ checking: false, checked: false, failed: false, configured: false, online: false, aiEnabled: true })

  async function refresh() {
    state.checking = true
    try {
      const [server, ai] = await Promise.all([
        api.get<{ configured: boolean; online: boolean }>('/api/server/status', { quiet: true }),
        api.get<{ ready: boolean; aiEnabled: boolean }>('/api/ai/status', { quiet: true }),
      ])
      state.configured = !!server.configured
      state.online = !!server.online
      state.aiEnabled = !!ai.aiEnabled
      state.failed = false
    } catch {
      state.failed = true
    } finally {
      state.checking = false
      state.checked = true
    }
  }

  const level = computed<ServiceLevel>(() => {
    if (state.checking && !state.checked) return 'checking'
    if (state.failed) return 'unknown'
    if (!state.aiEnabled) return 'off'
    if (!state.configured) return 'unconfigured'
    return state.online ? 'online' : 'offline'
  })

  return { state, refresh, level }
}
