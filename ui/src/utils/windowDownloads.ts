// The desktop window saves downloads itself and then tells the page where the file went.
import { ElMessage } from 'element-plus'

export function listenForWindowDownloads() {
  window.addEventListener('qelvan-download', (event) => {
    const detail = (event as CustomEvent<{ path: string; name: string }>).detail
    ElMessage.success({ message: `文件已保存到：${detail.path}`, duration: 8000, showClose: true })
  })
  window.addEventListener('qelvan-download-failed', (event) => {
    const detail = (event as CustomEvent<{ error: string }>).detail
    ElMessage.error({ message: `文件保存失败：${detail.error || '未知原因'}`, duration: 8000, showClose: true })
  })
}
