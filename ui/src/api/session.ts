// The signed-in session of this browser tab. The token lives in sessionStorage only (never a
// cookie, never localStorage), so closing the tab or the window ends it on the page's side too.
import { reactive } from 'vue'
import type { PublicUser } from './types'

const TOKEN_KEY = 'qelvan.token'
const USER_KEY = 'qelvan.user'

interface SessionState {
  token: string
  user: PublicUser | null
  mustChangePassword: boolean
}

function restore(): SessionState {
  const token = sessionStorage.getItem(TOKEN_KEY) ?? ''
  let user: PublicUser | null = null
  let mustChangePassword = false
  try {
    const saved = JSON.parse(sessionStorage.getItem(USER_KEY) ?? 'null')
    if (saved) {
      user = saved.user
      mustChangePassword = !!saved.mustChangePassword
    }
  } catch {
    user = null
  }
  return { token: user ? token : '', user, mustChangePassword }
}

export const session = reactive<SessionState>(restore())

function persist() {
  if (session.token && session.user) {
    sessionStorage.setItem(TOKEN_KEY, session.token)
    sessionStorage.setItem(USER_KEY, JSON.stringify({ user: session.user, mustChangePassword: session.mustChangePassword }))
  } else {
    sessionStorage.removeItem(TOKEN_KEY)
    sessionStorage.removeItem(USER_KEY)
  }
}

export function startSession(token: string, user: PublicUser, mustChangePassword: boolean) {
  session.token = token
  session.user = user
  session.mustChangePassword = mustChangePassword
  persist()
}

export function passwordChanged() {
  session.mustChangePassword = false
  persist()
}

export function endSession() {
  session.token = ''
  session.user = null
  session.mustChangePassword = false
  persist()
}

export function isSignedIn(): boolean {
  return !!session.token && !!session.user
}

export function isAdmin(): boolean {
  return session.user?.role === 'super_admin' || session.user?.role === 'tenant_admin'
}
