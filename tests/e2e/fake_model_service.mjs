// A stand-in for the remote model service on loopback, speaking its v1 protocol:
// GET /api/v1/ping answers { ok: true }; POST /api/v1/ai/chat answers { content } after an
// optional delay. Every chat request body is kept so a test can see what left the machine.
import { createServer } from 'node:http'

export async function startFakeModelService() {
  const state = { content: '（测试）模型返回的文书正文', delayMs: 0, chats: [] }
  const pending = new Set()
  const server = createServer((req, res) => {
    const send = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }
    if (req.method === 'GET' && req.url === '/api/v1/ping') return send(200, { ok: true, serverTime: new Date().toISOString() })
    if (req.method === 'POST' && req.url === '/api/v1/ai/chat') {
      let text = ''
      req.on('data', (d) => (text += d))
      req.on('end', () => {
        state.chats.push(JSON.parse(text))
        const timer = setTimeout(() => {
          pending.delete(timer)
          send(200, { content: state.content })
        }, state.delayMs)
        pending.add(timer)
      })
      return
    }
    send(404, { error: 'not found' })
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    state,
    close() {
      for (const timer of pending) clearTimeout(timer)
      server.closeAllConnections()
      server.close()
    },
  }
}
