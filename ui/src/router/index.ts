// Hash-history router: the address after # names the page, so the program's server only ever
// serves / and /static/. Signed-out visitors go to sign-in with the page they asked for kept
// in ?redirect=; a page the role may not use is shown as 无权访问 by the layout.
import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import { ElMessage } from 'element-plus'
import { MSG_OFFLINE, onUnauthorized } from '@/api/client'
import { installUnsavedGuards } from '@/forms/unsaved'
import { isSignedIn } from '@/api/session'
import { caseListPath, filtersOf, prefetchCaseList, shownCountOf } from '@/ledger/prefetch'
import { PAGES } from './pages'

const pageRoutes: RouteRecordRaw[] = PAGES.map((entry) => ({
  path: entry.path,
  name: entry.name,
  component: entry.component,
  meta: { title: entry.title, roles: entry.roles, menuPath: entry.menuPath ?? entry.path },
}))

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/login', name: 'login', component: () => import('@/pages/LoginPage.vue'), meta: { public: true, title: '登录' } },
    {
      path: '/',
      component: () => import('@/layout/AppLayout.vue'),
      redirect: '/dashboard',
      children: [
        ...pageRoutes,
        { path: ':rest(.*)*', name: 'missing', component: () => import('@/pages/MissingPage.vue'), meta: { title: '页面不存在' } },
      ],
    },
  ],
})

const APP_TITLE = '保险诉讼追偿案件管理系统'

router.beforeEach((to, from) => {
  if (to.meta.public) return true
  if (!isSignedIn()) return { name: 'login', query: { redirect: to.fullPath } }
  if (to.name === 'cases' && from.name !== 'cases') prefetchCaseList(caseListPath(filtersOf(to.query)), shownCountOf(to.query))
  return true
})

installUnsavedGuards(router)

// A page's script is loaded when it is first opened: when the local service is gone, the menu
// says so the way every other action does, instead of doing nothing.
router.onError((error) => {
  const text = String((error as Error)?.message ?? error)
  if (/dynamically imported module|Importing a module script failed|Failed to fetch|error loading dynamically|Unable to preload CSS/i.test(text)) {
    ElMessage.error({ message: MSG_OFFLINE, grouping: true })
  }
})

router.afterEach((to) => {
  const title = to.meta.title as string | undefined
  document.title = title ? `${title} - ${APP_TITLE}` : APP_TITLE
})

// A session that ends under the user's feet (expiry, restart of the program) returns them
// to sign-in; after signing in again they land where they were.
onUnauthorized(() => {
  const current = router.currentRoute.value
  if (current.name === 'login') return
  router.replace({ name: 'login', query: { redirect: current.fullPath } })
})
